import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: { __PHONE_BUILD__: 'false' },
  test: { include: ['tests/unit/**/*.test.ts'], environment: 'node' },
});
