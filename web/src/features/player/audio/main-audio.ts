// The main window's forwarder client and audio engine, wired to the service
// layer: the forwarder's port service, the renderer logger (the "[playback]"
// diagnostics entries) and the asset protocol's address. The player service
// drives the engine; nothing here plays on its own.
import type { RequestForwarderService } from "@/shared/forwarder/request-forwarder-service";
import type { RendererLogger } from "@/shared/logger/renderer-logger";
import { assetProtocolBase, isWindows } from "@/shared/path/paths";
import { createAudioController, type AudioController } from "./audio-controller";
import { RequestForwarderClient } from "../forwarder/request-forwarder-client";

export interface MainAudio {
  forwarder: RequestForwarderClient;
  /** The engine, made on first use (after the page has a document). */
  controller(): AudioController;
}

export function createMainAudio(service: RequestForwarderService | undefined, logger: RendererLogger): MainAudio {
  if (!service) throw new Error('"@infra/request-forwarder" is not installed');
  const forwarder = new RequestForwarderClient({ service, assetOrigin: assetProtocolBase });
  let engine: AudioController | null = null;
  return {
    forwarder,
    controller: () =>
      (engine ??= createAudioController("web-audio", {
        forwarder,
        logger,
        assetBase: assetProtocolBase(),
        // On Linux the system media controls are MPRIS, fed by the player-state
        // publication; the page's Media Session is used only on Windows hosts.
        systemMediaControls: isWindows(),
      })),
  };
}
