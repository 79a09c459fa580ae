// What the account feature offers the windows' composition: the
// "@infra/netease-account" service object, the main window's client and the
// recommendation page.
export { installNeteaseAccountBridge } from "./service/account-bridge";
export { NeteaseAccountClient } from "./service/account-client";
export type { NeteaseAccountService } from "./service/account-service";
export { NeteaseRecommendPage } from "./page/netease-recommend-page";
/** The recommendation page, loaded with its own script when first opened. */
export const loadNeteaseRecommendPage = async () =>
  (await import("./page/netease-recommend-page")).NeteaseRecommendPage;
