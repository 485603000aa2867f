import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { lucideSetPlugin } from './scripts/lucide-set.mjs';

// The page is served from a custom URI scheme by the desktop shell; a classic deferred
// script needs no CORS handling there, unlike a module script.
function classicScript(): Plugin {
  return {
    name: 'quorrel-classic-script',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml(html) {
      return html.replace(/<script type="module" crossorigin src=/g, "<script defer src=").replace(/<link rel="stylesheet" crossorigin href=/g, "<link rel=\"stylesheet\" href=");
    },
  };
}

export default defineConfig(({ mode }) => {
  const phone = mode === 'phone';
  return {
    base: './',
    publicDir: false,
    plugins: [react(), tailwindcss(), lucideSetPlugin(), classicScript()],
    define: { __PHONE_BUILD__: JSON.stringify(phone) },
    build: {
      outDir: phone ? 'dist-phone' : 'dist',
      emptyOutDir: true,
      cssCodeSplit: false,
      modulePreload: false,
      assetsInlineLimit: 0,
      target: 'es2020',
      rollupOptions: {
        output: {
          format: 'iife',
          entryFileNames: 'assets/index.js',
          assetFileNames: (info) => {
            const name = info.names?.[0] ?? info.name ?? '';
            if (name.endsWith('.css')) return 'assets/index.css';
            return 'assets/[name][extname]';
          },
        },
      },
    },
    test: {
      include: ['tests/unit/**/*.test.ts'],
      environment: 'node',
    },
  };
});
