// Small file routines over the host's file commands, shared by the data-file
// stores, the download manager and the backup code.
import { bytesAnswer, globalContext, invokeCommand } from "../infra/bridge";
import { joinPath } from "../path/paths";

export async function readTextFile(path: string): Promise<string | null> {
  try {
    const answer = await invokeCommand("fs_read_file", { path, encoding: "utf-8" });
    return typeof answer === "string" ? answer : null;
  } catch {
    return null;
  }
}

export async function writeTextFile(path: string, text: string): Promise<boolean> {
  try {
    await invokeCommand("fs_write_file", { path, content: text, isBinary: false });
    return true;
  } catch {
    return false;
  }
}

export async function createFileExclusive(path: string): Promise<boolean> {
  try {
    return Boolean(await invokeCommand("fs_create_exclusive", { path }));
  } catch {
    return false;
  }
}

export async function readFileHead(path: string, length: number): Promise<Uint8Array | null> {
  try {
    const answer = await invokeCommand("fs_read_head", { path, length });
    return bytesAnswer(answer);
  } catch {
    return null;
  }
}

export async function ensureFolder(path: string): Promise<void> {
  if (!path) return;
  try {
    await invokeCommand("fs_mkdir", { path });
  } catch {
    // A folder that cannot be made shows up as the write's failure.
  }
}

export async function removePath(path: string): Promise<void> {
  try {
    await invokeCommand("fs_remove", { path });
  } catch {
    // ignored: removing is best effort for its callers
  }
}

export async function renamePath(from: string, to: string): Promise<void> {
  await invokeCommand("fs_rename", { src: from, dest: to });
}

export function userDataFolder(): string {
  const folder = globalContext().appPath?.userData;
  return typeof folder === "string" && folder !== "" ? folder : "";
}

export function userDataPath(relativeName: string): string {
  const folder = userDataFolder();
  return folder ? joinPath(folder, relativeName) : "";
}
