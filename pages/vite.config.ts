import { fileURLToPath } from 'node:url';

import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// Three documents served by the shell from the program's asset table. Paths are absolute
// ("/assets/..."), which is how the shell's scheme answers them.
export default defineConfig({
  plugins: [svelte()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'safari16',
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        settings: 'settings.html',
        onboarding: 'onboarding.html',
        overlay: 'overlay.html',
      },
      output: {
        // The framework gets a chunk of its own, shared by every page.
        manualChunks(id: string) {
          if (id.includes('/node_modules/svelte/')) return 'svelte';
          return undefined;
        },
      },
    },
  },
  // The tests live in tests/pages, outside this folder: "@" names the page sources, and the
  // packages they import resolve from this folder's node_modules.
  resolve: process.env.VITEST
    ? {
        conditions: ['browser'],
        alias: { '@': here('src') },
        dedupe: ['svelte', 'vitest', '@testing-library/svelte'],
      }
    : undefined,
  server: { fs: { allow: [here('..')] } },
  test: {
    environment: 'happy-dom',
    dir: here('../tests/pages'),
    include: ['**/*.test.ts'],
    // A component mounted in happy-dom takes seconds when the machine is busy with the other
    // suites; no test here waits on time of its own.
    testTimeout: 15_000,
  },
});
