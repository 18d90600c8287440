import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// The build must give exactly index.html, index.js and index.css in one folder, with relative
// addresses, because the native side embeds those three files and serves them from its own scheme.
export default defineConfig({
  base: "./",
  plugins: [svelte({ configFile: false, compilerOptions: { runes: true } })],
  resolve: process.env.VITEST ? { conditions: ["browser"] } : undefined,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: "index.js",
        chunkFileNames: "index-[name].js",
        assetFileNames: (asset) =>
          (asset.names ?? [asset.name]).some((name) => name?.endsWith(".css")) ? "index.css" : "[name][extname]",
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.js"],
    setupFiles: ["tests/setup.js"],
    restoreMocks: true,
  },
});
