// Exposes the radio's JSON request to the Chromium check, which runs it on
// the page's own fetch path outside the desktop shell.
import { requestRadioJson } from "@/features/radio";

Object.assign(window, { requestRadioJson });
