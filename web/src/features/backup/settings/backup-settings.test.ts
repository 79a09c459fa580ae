// The reasons the backup section shows: the service's codes and the host's
// status failures in words, the host's own texts as they are.
import { describe, expect, it } from "vitest";
import { zhCN } from "@/shared/i18n/zh-CN";
import { backupFailureReason } from "./backup-settings-section";

const texts = (zhCN as unknown as { settings: { backup: Record<string, string> } }).settings.backup;
const text = (key: string, values?: Record<string, unknown>) =>
  (texts[key.replace("settings.backup.", "")] ?? key).replace(/\{\{(\w+)\}\}/g, (_m, k: string) => String(values?.[k]));
const known = (key: string) => key.replace("settings.backup.", "") in texts;

describe("a backup failure's reason", () => {
  it("reads each refused request by its status, a code by its text, a host's text unchanged", () => {
    const cases: Array<[string | undefined, string]> = [
      ["WebDAV PROPFIND failed: HTTP 401", "账号或密码错误（HTTP 401）"],
      ["WebDAV GET failed: HTTP 403", "服务器拒绝访问（HTTP 403），请检查账号的权限"],
      ["WebDAV PUT failed: HTTP 404", "服务器上没有这个地址（HTTP 404），请检查 URL"],
      ["WebDAV PUT failed: HTTP 412", "远程备份刚被另一台设备修改（HTTP 412），请重新同步"],
      ["WebDAV PUT failed: HTTP 413", "备份过大，服务器拒绝接收（HTTP 413）"],
      ["WebDAV HEAD failed: HTTP 507", "WebDAV 服务器返回错误（HTTP 507）"],
      ["webdav_data_not_complete", "URL、账号、密码不可为空"],
      [
        "无法连接 WebDAV 服务器 nas.lan：连接被拒绝或无法到达，请检查地址、端口和网络",
        "无法连接 WebDAV 服务器 nas.lan：连接被拒绝或无法到达，请检查地址、端口和网络",
      ],
      [undefined, ""],
    ];
    for (const [error, reason] of cases) expect(backupFailureReason(error, text, known), String(error)).toBe(reason);
  });
});
