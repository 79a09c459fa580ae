// Exposes the browser-side stores to the Chromium check, which drives them in
// two pages of one origin.
import { KvStore } from "@/shared/store/kv-store";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";

Object.assign(window, { KvStore, LocalJsonStorage });
