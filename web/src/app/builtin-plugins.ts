// The built-in plugins every window's plugin manager registers ahead of the
// scripts, in this order. A feature that offers one (the local files source)
// adds its registration here: { platform, create(env) => plugin }.
import type { BuiltinPluginRegistration } from "@/features/plugins/model/types";

export const builtinPlugins: readonly BuiltinPluginRegistration[] = [];
