// @vitest-environment jsdom
// Dialogs animate through the animation library's features, which arrive
// after the first paint: a dialog opened before they came shows at once and
// does not stay in its starting pose; once they are in, dialogs open and
// close as before.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { MotionGlobalConfig } from "framer-motion";
import { eventually, usePageHarness } from "@/testing/react-page";
import { Modal } from "./dialogs";

// The features script is held back until the test lets it through.
const gate = vi.hoisted(() => {
  let open!: () => void;
  const passed = new Promise<void>((resolve) => (open = resolve));
  return { passed, open };
});
vi.mock("./motion-features", async (importActual) => {
  await gate.passed;
  return importActual();
});

const page = usePageHarness();
const panel = () => document.querySelector<HTMLElement>('[role="dialog"]');
beforeAll(() => (MotionGlobalConfig.skipAnimations = true));
afterAll(() => (MotionGlobalConfig.skipAnimations = false));

describe("dialogs and the late animation features", () => {
  it("a dialog opened before the features came shows at once and ends fully shown once they are in", async () => {
    await page.render(
      <Modal open onClose={() => {}} title="早开的对话框">
        正文
      </Modal>,
    );
    expect(panel()?.textContent).toContain("早开的对话框");
    expect(panel()?.textContent).toContain("正文");

    gate.open();
    await eventually(() => expect(panel()?.style.opacity).toBe("1"));
    expect(panel()?.style.transform ?? "").not.toMatch(/scale\(0\.95\)/);
  });

  it("once the features are in, a dialog opens shown and goes away when closed", async () => {
    const dialog = (open: boolean) => (
      <Modal open={open} onClose={() => {}} title="后开的对话框">
        正文
      </Modal>
    );
    await page.render(dialog(false));
    expect(panel()).toBeNull();
    await page.render(dialog(true));
    await eventually(() => expect(panel()?.style.opacity).toBe("1"));
    await page.render(dialog(false));
    await eventually(() => expect(panel()).toBeNull());
  });
});
