// Writes src/shared/config/settings-schema.generated.ts from the one settings schema.
import { writeFileSync } from "node:fs";
import { modulePath, renderSettingsModule } from "./settings-schema-module.mjs";

writeFileSync(modulePath, renderSettingsModule());
