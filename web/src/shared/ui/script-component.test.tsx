// @vitest-environment jsdom
// A component from its own script, waited for by its caller: nothing is
// fetched while the caller does not want it yet (the shell's first frame
// fetches no list it does not draw); once wanted, the script is fetched once
// and the caller renders the component when it has come.
import { act, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { eventually, usePageHarness } from "@/testing/react-page";
import { componentFromScript } from "./script-component";

const page = usePageHarness();

describe("a component waited for by its caller", () => {
  it("fetches its script only once wanted, then shows it", async () => {
    const load = vi.fn(async () => ({ text }: { text: string }) => <b>{text}</b>);
    const script = componentFromScript(load);
    let want!: () => void;
    function Caller() {
      const [wanted, setWanted] = useState(false);
      want = () => setWanted(true);
      const Loaded = script.useLoaded(wanted);
      return Loaded ? <Loaded text="loaded" /> : <i>waiting</i>;
    }

    const host = await page.render(<Caller />);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(load).not.toHaveBeenCalled();
    expect(host.textContent).toBe("waiting");

    await act(async () => want());
    await eventually(() => expect(host.textContent).toBe("loaded"));
    expect(load).toHaveBeenCalledTimes(1);
  });
});
