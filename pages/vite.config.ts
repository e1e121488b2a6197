import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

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
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
});
