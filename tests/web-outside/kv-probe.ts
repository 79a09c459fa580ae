// Exposes the browser-side stores to the Chromium check, which drives them in
// two pages of one origin.
import { KvStore } from "@/shared/stores/kv-store";
import { LocalJsonStorage } from "@/shared/stores/local-json-storage";

Object.assign(window, { KvStore, LocalJsonStorage });
