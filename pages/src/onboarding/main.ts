import { mount } from 'svelte';

import { initTheme } from '../lib/ipc';
import App from './Onboarding.svelte';
import './onboarding.css';

initTheme();
mount(App, { target: document.getElementById('app')! });
