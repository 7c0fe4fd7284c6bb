import { defineConfig } from 'vitest/config'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

// The build is embedded into the program and served from app://localhost/, so asset URLs are absolute
// ("/assets/..."). CMake puts the output into the build tree through ZALTRIN_UI_OUT.
export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss()],
  build: {
    outDir: process.env.ZALTRIN_UI_OUT ?? 'dist',
    emptyOutDir: true,
    // Everything ships inside the executable: no inlined data URLs, one script, one style sheet.
    assetsInlineLimit: 0,
    modulePreload: false,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
})
