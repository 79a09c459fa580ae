// The page's view of the host's loopback media forwarder: learns its port and
// its per-launch token, and rewrites remote media addresses into forwarder
// addresses that carry the source's request headers, and local paths into
// forwarder addresses that serve the file.
import { buildForwarderUrl, type RequestForwarderService } from "@/shared/forwarder/request-forwarder-service";

export interface RequestForwarderClientOptions {
  /**
   * Port and per-launch token of the host's forwarder. The loopback port is
   * open to every local process and web page, so the forwarder answers only
   * requests that carry the token; without one the forwarder counts as not
   * ready and media plays directly or from memory instead.
   */
  service: RequestForwarderService;
  /** Origin of the shell's asset protocol; such addresses never go through the forwarder. */
  assetOrigin?: () => string;
}

function originOf(url: string): string | null {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:"
      ? parsed.origin
      : `${parsed.protocol}//${parsed.host}`;
  } catch {
    return null;
  }
}

export class RequestForwarderClient {
  private port: number | null = null;
  private token: string | null = null;
  private started = false;
  private waiters: Array<() => void> = [];
  private readonly service: RequestForwarderService;
  private readonly assetOrigin: () => string;

  constructor(options: RequestForwarderClientOptions) {
    this.service = options.service;
    this.assetOrigin = options.assetOrigin ?? (() => "");
  }

  /** Learns port and token once; later port announcements are taken as they come. */
  async setup(): Promise<void> {
    if (this.started) return;
    this.started = true;
    this.service.onPortChanged((port) => {
      if (typeof port === "number" && port > 0) void this.learnPort(port);
    });
    const [port, token] = await Promise.all([this.service.getPort(), this.service.getToken()]);
    this.token = token;
    if (typeof port === "number" && port > 0) this.takePort(port);
    else this.release();
  }

  /** A port announced later; the token is asked again if the first ask failed. */
  private async learnPort(port: number): Promise<void> {
    if (this.token === null) this.token = await this.service.getToken();
    this.takePort(port);
  }

  private takePort(port: number): void {
    this.port = port;
    this.release();
  }

  private release(): void {
    if (!this.isReady()) return;
    const waiters = this.waiters;
    this.waiters = [];
    for (const resolve of waiters) resolve();
  }

  whenReady(): Promise<void> {
    if (this.isReady()) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  isReady(): boolean {
    return this.port !== null && this.token !== null;
  }

  getPort(): number | null {
    return this.port;
  }

  /** Remote http(s) media needs the forwarder; asset, blob and data addresses do not. */
  isProxyRequired(url: string): boolean {
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      return false;
    }
    if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return false;
    const asset = this.assetOrigin();
    return !(asset && originOf(asset) === parsed.origin);
  }

  buildProxyUrl(
    url: string,
    headers: Record<string, string> | null | undefined,
    publicOnly = false,
    diagnosticId?: string,
  ): string {
    if (!this.isReady() || !this.isProxyRequired(url)) return url;
    return buildForwarderUrl({
      port: this.port as number,
      token: this.token as string,
      url,
      headers: headers ?? undefined,
      publicOnly,
      diagnosticId,
    });
  }

  /** The forwarder address that serves a local file, or null while the forwarder is not ready. */
  buildLocalFileUrl(path: string, diagnosticId?: string): string | null {
    if (!this.isReady()) return null;
    return buildForwarderUrl({ port: this.port as number, token: this.token as string, file: path, diagnosticId });
  }
}
