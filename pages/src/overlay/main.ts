import { mount } from 'svelte';

import { initTheme } from '../lib/ipc';
import '../lib/sound';
import App from './Overlay.svelte';
import './overlay.css';

initTheme();
mount(App, { target: document.getElementById('app')! });
