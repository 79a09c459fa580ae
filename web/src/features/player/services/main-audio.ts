// The main window's one forwarder client and one audio engine, wired to the
// service layer: the forwarder's port service, the renderer logger (the
// "[playback]" diagnostics entries) and the asset protocol's address. The
// player service drives the engine; nothing here plays on its own.
import type { RequestForwarderService } from "@/shared/forwarder/request-forwarder-service";
import { RendererLogger } from "@/shared/logger/renderer-logger";
import { assetProtocolBase, isWindows } from "@/shared/path/paths";
import { createAudioController, type AudioController } from "../audio/audio-controller";
import { RequestForwarderClient } from "../forwarder/request-forwarder-client";

function forwarderService(): RequestForwarderService {
  const service = (window as unknown as Record<string, unknown>)["@infra/request-forwarder"] as RequestForwarderService | undefined;
  if (!service) throw new Error('"@infra/request-forwarder" is not installed');
  return service;
}

export const requestForwarderClient = new RequestForwarderClient({
  service: forwarderService(),
  assetOrigin: assetProtocolBase,
});

let engine: AudioController | null = null;

/** The engine of the main window, made on first use (after the page has a document). */
export function mainAudioController(): AudioController {
  engine ??= createAudioController("web-audio", {
    forwarder: requestForwarderClient,
    logger: new RendererLogger(),
    assetBase: assetProtocolBase(),
    // On Linux the system media controls are MPRIS, fed by the player-state
    // publication; the page's Media Session is used only on Windows hosts.
    systemMediaControls: isWindows(),
  });
  return engine;
}
