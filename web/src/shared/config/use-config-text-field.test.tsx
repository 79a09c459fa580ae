// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { ConfigClient } from "./config-client";
import type { AppConfigService } from "./app-config-service";
import { useConfigTextField } from "./use-config-text-field";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function fakeService(initial: Record<string, unknown>) {
  const writes: Record<string, unknown>[] = [];
  let listener: ((patch: Record<string, unknown>, source: string) => void) | null = null;
  const service = {
    syncConfig: async () => ({ ...initial }),
    setConfig: (patch: Record<string, unknown>) => {
      writes.push(patch);
      listener?.(patch, "renderer");
    },
    onConfigUpdate: (callback: typeof listener) => {
      listener = callback;
      return () => {};
    },
    reset: () => {},
  } as unknown as AppConfigService;
  return { service, writes, external: (patch: Record<string, unknown>) => listener?.(patch, "ovane") };
}

function Field({ client }: { client: ConfigClient }) {
  const field = useConfigTextField("network.proxy.host", client);
  return (
    <input
      value={field.value}
      onChange={(event) => field.onChange(event.target.value)}
      onFocus={field.onFocus}
      onBlur={field.onBlur}
    />
  );
}

async function mount() {
  const fake = fakeService({ "network.proxy.host": "10.0.0.1", "network.proxy.port": 7890 });
  const client = new ConfigClient(fake.service);
  await client.setup();
  const host = document.createElement("div");
  document.body.append(host);
  await act(async () => createRoot(host).render(<Field client={client} />));
  const input = host.querySelector("input")!;
  const type = (text: string) =>
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  return { ...fake, input, type };
}

describe("useConfigTextField", () => {
  it("writes once, on leaving the field, only when the text changed", async () => {
    const { input, type, writes } = await mount();
    expect(input.value).toBe("10.0.0.1");
    act(() => input.focus());
    type("proxy.lan");
    type("proxy.local");
    expect(writes).toEqual([]);
    act(() => input.blur());
    expect(writes).toEqual([{ "network.proxy.host": "proxy.local" }]);
    act(() => input.focus());
    act(() => input.blur());
    expect(writes).toHaveLength(1);
  });

  it("keeps the user's text while editing and follows the setting otherwise", async () => {
    const { input, type, external } = await mount();
    act(() => input.focus());
    type("mine");
    act(() => external({ "network.proxy.host": "theirs" }));
    expect(input.value).toBe("mine");
    act(() => input.blur());
    act(() => external({ "network.proxy.host": "later" }));
    expect(input.value).toBe("later");
  });
});
