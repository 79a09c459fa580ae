// Writes src/shared/infra/command-list.generated.ts from the one command list.
import { writeFileSync } from "node:fs";
import { modulePath, renderCommandModule } from "./command-list-module.mjs";

writeFileSync(modulePath, renderCommandModule());
