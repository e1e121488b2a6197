import { mount } from 'svelte';

import App from './OverlayApp.svelte';
import './overlay.css';

mount(App, { target: document.getElementById('app')! });
