import { mount } from 'svelte';

import { initTheme } from '../lib/ipc';
import '../lib/sound';
import App from './Settings.svelte';
import './settings.css';

initTheme();
mount(App, { target: document.getElementById('app')! });
