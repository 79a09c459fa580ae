// "@infra/netease-account" on the window: the account service over the host's
// account commands and the page's timers.
import { invokeCommand } from "@/shared/infra/bridge";
import { putService } from "@/shared/services";
import { NeteaseAccountService, type NeteaseClientConfig, type NeteaseHost } from "./account-service";
import type { NeteaseAccountClient } from "./account-client";

declare module "@/shared/services" {
  interface ServiceMap {
    "@infra/netease-account": NeteaseAccountService;
  }
  interface PageServiceMap {
    "netease-account": NeteaseAccountClient;
  }
}

declare module "@/shared/infra/command-records" {
  interface CommandRecords {
    NeteaseMethod: "GET" | "POST";
    NeteaseSession: { loggedIn: boolean; csrf: string; loginWindowOpen: boolean };
    NeteaseResponse: { statusCode: number; body: string };
    NeteaseClientConfig: NeteaseClientConfig | null;
  }
}

export const neteaseCommands: NeteaseHost = {
  config: () => invokeCommand("netease_client_config"),
  session: () => invokeCommand("netease_session"),
  request: (method, path, body) => invokeCommand("netease_request", { method, path, body }),
  loginOpen: () => invokeCommand("netease_login_open"),
  loginWait: async () => (await invokeCommand("netease_login_wait")) === true,
  loginClose: () => invokeCommand("netease_login_close"),
  logout: () => invokeCommand("netease_logout"),
};

export function installNeteaseAccountBridge(): void {
  putService(
    "@infra/netease-account",
    new NeteaseAccountService({
      host: neteaseCommands,
      clock: {
        now: Date.now,
        setTimeout: (run, ms) => setTimeout(run, ms),
        clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      },
    }),
  );
}
