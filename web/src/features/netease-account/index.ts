// What the account feature offers the windows' composition: the
// "@infra/netease-account" service object, the main window's client and the
// recommendation page.
export { installNeteaseAccountBridge } from "./services/account-bridge";
export { NeteaseAccountClient } from "./services/account-client";
export type { NeteaseAccountService } from "./services/account-service";
export { NeteaseRecommendPage } from "./page/NeteaseRecommendPage";
/** The recommendation page, loaded with its own script when first opened. */
export const loadNeteaseRecommendPage = async () => (await import("./page/NeteaseRecommendPage")).NeteaseRecommendPage;
