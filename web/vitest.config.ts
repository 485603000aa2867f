import { defineConfig } from 'vitest/config';
import { lucideSetPlugin } from './scripts/lucide-set.mjs';

export default defineConfig({
  plugins: [lucideSetPlugin()],
  define: { __PHONE_BUILD__: 'false' },
  test: { include: ['tests/unit/**/*.test.{ts,tsx}'], environment: 'node' },
});
