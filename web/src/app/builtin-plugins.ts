// The built-in plugins every window's plugin manager registers ahead of the
// scripts, in this order. A feature that offers one (the local files source)
// adds its registration here: { platform, create(env) => plugin }.
import { LocalFilesPlugin } from "@/features/local-music";
import type { BuiltinPlugin, BuiltinPluginRegistration } from "@/features/plugins";
import { invokeCommand } from "@/shared/infra/bridge";
import { LOCAL_PLATFORM } from "@/shared/music/records";
import { i18nClient } from "@/shared/i18n/i18n-service";

export const builtinPlugins: readonly BuiltinPluginRegistration[] = [
  {
    platform: LOCAL_PLATFORM,
    create: (env) =>
      new LocalFilesPlugin(env, {
        invoke: invokeCommand,
        text: (key) => (i18nClient().instance.exists(key) ? i18nClient().t(key) : undefined),
      }) as unknown as BuiltinPlugin,
  },
];
