// Lint of the web sources. Small on purpose: the layering of the folders (the
// rule the build cannot see), the rules of hooks, and a few plain mistakes.
// Types are checked by tsc, formatting by Prettier.
import { readdirSync } from "node:fs";
import tseslint from "typescript-eslint";
import importX from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import { createTypeScriptImportResolver } from "eslint-import-resolver-typescript";

const features = readdirSync(new URL("./src/features", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

// `shared/` knows no feature and no wiring; a feature knows `shared/` and
// itself, never another feature or the wiring; only `app/` and the entries
// put features together.
const layerZones = [
  {
    target: "./src/shared",
    from: ["./src/features", "./src/app", "./src/entries"],
    message: "shared/ imports no feature and no wiring",
  },
  ...features.map((name) => ({
    target: `./src/features/${name}`,
    from: ["./src/features", "./src/app", "./src/entries"],
    except: [`./${name}`],
    message: "a feature imports shared/ and itself only",
  })),
  // The wiring reaches a feature only through its one public module (style
  // sheets excepted).
  ...features.map((name) => ({
    target: ["./src/app", "./src/entries"],
    from: `./src/features/${name}/**/*`,
    except: [`**/features/${name}/index.ts`, "**/*.css"],
    message: "the wiring imports a feature through its index.ts only",
  })),
];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "**/*.generated.ts"] },
  {
    files: [
      "src/**/*.{ts,tsx}",
      "main/**/*.{ts,tsx}",
      "lyric/**/*.{ts,tsx}",
      "minimode/**/*.{ts,tsx}",
      "boot-guard/**/*.{ts,tsx}",
    ],
    languageOptions: { parser: tseslint.parser, ecmaVersion: 2022, sourceType: "module" },
    plugins: { "import-x": importX, "react-hooks": reactHooks, "@typescript-eslint": tseslint.plugin },
    settings: {
      "import-x/resolver-next": [createTypeScriptImportResolver({ project: "./tsconfig.json" })],
    },
    rules: {
      "import-x/no-restricted-paths": ["error", { zones: layerZones }],
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      eqeqeq: ["error", "smart"],
      "no-var": "error",
      "prefer-const": "error",
      "no-debugger": "error",
      "no-self-compare": "error",
      "no-unsafe-finally": "error",
      "no-dupe-keys": "error",
      "no-duplicate-case": "error",
    },
  },
  // The page's code reaches its services through the page map; only the
  // composition reads the objects published on the window (harness bundles,
  // which run beside a window's own code, and tests may too).
  {
    files: ["src/features/**/*.{ts,tsx}", "src/shared/**/*.{ts,tsx}", "src/app/shell/**/*.{ts,tsx}"],
    ignores: ["src/shared/bootstrap.ts", "**/testing/**", "**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "(^@/shared/|^\\.{1,2}/(.*/)?)services$",
              importNames: ["getService"],
              message:
                "the page's code uses the page map (pageService, usePageService); the composition reads the window",
            },
          ],
        },
      ],
    },
  },
  // A component or hook names the page services it uses at its top
  // (usePageService, useRequiredPageService) or gets them in its props.
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/shared/services.ts", "**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-syntax": [
        "error",
        ...["FunctionDeclaration[id.name=/^(use|[A-Z])/]", "VariableDeclarator[id.name=/^(use|[A-Z])/]"].map(
          (owner) => ({
            selector: `${owner} CallExpression[callee.name=/^(pageService|requirePageService)$/]`,
            message: "a component or hook takes its page services with usePageService / useRequiredPageService",
          }),
        ),
      ],
    },
  },
  // Test files set up their harness at the top level of a suite; that is not
  // a component, whatever the helper is called.
  { files: ["**/*.test.{ts,tsx}"], rules: { "react-hooks/rules-of-hooks": "off" } },
);
