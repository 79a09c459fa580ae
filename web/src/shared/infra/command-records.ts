// The record types the command list names in argument and answer shapes,
// by name. The service layer's own records are declared here; a feature
// that owns a record adds it from its own folder by declaration merging:
//
//   declare module "@/shared/infra/command-records" {
//     interface CommandRecords { MediaState: MediaState }
//   }
//
// A record nobody declared types as `unknown`: the call still names its
// command and keys, only that value goes unchecked.
import type { AppConfig } from "../config/default-app-config";
import type { DiagnosticLogs } from "../logger/logger-service";
import type { OpenDialogOptions, SaveDialogOptions } from "../system/system-util-service";
import type { GlobalContext } from "./bridge";

/** The request of the host's HTTP relay; every field optional. */
export interface HttpOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
  timeout?: number;
  form?: Record<string, unknown>;
  formData?: Record<string, unknown>;
  binary?: number[];
  /** "arraybuffer" or "binary" ask for the answer's bytes too. */
  responseType?: string;
}

/** The relay's answer; header names are lower case. */
export interface HttpResponse {
  statusCode: number;
  headers: Record<string, string>;
  body: string;
  bytes?: Uint8Array | number[];
}

/** The answer of a media address probe. */
export interface ProbeResult {
  statusCode: number;
  contentType: string | null;
}

export interface CommandRecords {
  AppConfig: AppConfig;
  DiagnosticLogs: DiagnosticLogs;
  GlobalContext: GlobalContext;
  HttpOptions: HttpOptions;
  HttpResponse: HttpResponse;
  ProbeResult: ProbeResult;
  OpenDialogOptions: OpenDialogOptions;
  SaveDialogOptions: SaveDialogOptions;
}

export type CommandRecord<N extends string> = N extends keyof CommandRecords ? CommandRecords[N] : unknown;
