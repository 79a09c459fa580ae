import { describe, expect, it } from "vitest";
import { hideableNavItems } from "./customize-section";
import { facetOptions } from "./playback-section";

describe("values the sections write and show", () => {
  it("hidden sidebar entries keep only the two hideable ones", () => {
    expect(hideableNavItems(["radio", "local-music", "netease-recommend", "x"])).toEqual([
      "radio",
      "netease-recommend",
    ]);
    expect(hideableNavItems([])).toEqual([]);
  });

  it("a stored radio facet outside the loaded list stays visible at the end", () => {
    const facets = [
      { value: "CN", label: "中国", count: 1200 },
      { value: "JP", label: "日本", count: 300 },
    ];
    expect(facetOptions(facets, "JP", "日本")).toEqual([
      { value: "CN", label: "中国 (1200)" },
      { value: "JP", label: "日本 (300)" },
    ]);
    expect(facetOptions(facets, "FR", "法国").at(-1)).toEqual({ value: "FR", label: "法国" });
    expect(facetOptions([], "", "")).toEqual([]);
  });
});
