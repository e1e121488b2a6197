import { mount } from 'svelte';

import '../lib/sound';
import SettingsApp from './SettingsApp.svelte';
import './settings.css';

mount(SettingsApp, { target: document.getElementById('app')! });
