// @vitest-environment jsdom
// The text field's two uses: controlled by a value, or left to the browser.
import { describe, expect, it } from "vitest";
import { act } from "react";
import { usePageHarness } from "@/testing/react-page";
import { Input } from "./controls";

const page = usePageHarness();

/** Types `text` the way React hears it: the native setter, then an input event. */
function type(field: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("Input", () => {
  it("keeps a typed password out of the markup unless a value controls it", async () => {
    for (const [controlled, inMarkup] of [
      [false, false],
      [true, true],
    ] as const) {
      const seen: string[] = [];
      const host = await page.render(
        <Input
          type="password"
          {...(controlled ? { value: "pa55word" } : {})}
          onChange={(e) => seen.push(e.target.value)}
          readOnly={controlled}
        />,
      );
      const field = host.querySelector("input")!;
      if (!controlled) type(field, "pa55word");
      expect(field.value).toBe("pa55word");
      expect(host.innerHTML.includes("pa55word"), controlled ? "controlled" : "uncontrolled").toBe(inMarkup);
      if (!controlled) expect(seen).toEqual(["pa55word"]);
    }
  });

  it("clears an uncontrolled field with its clear button", async () => {
    const seen: string[] = [];
    const host = await page.render(<Input allowClear onChange={(e) => seen.push(e.target.value)} />);
    const field = host.querySelector("input")!;
    type(field, "abc");
    act(() => host.querySelector<HTMLButtonElement>(".input__clear")!.click());
    expect(field.value).toBe("");
    expect(seen).toEqual(["abc", ""]);
    expect(host.querySelector(".input__clear")).toBeNull();
  });
});
