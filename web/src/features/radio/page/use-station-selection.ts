// The scene's stations and the selection: the directory's first stations
// (with a station chosen from a list that they do not hold), the selected
// station, which follows the playing one or the first when it leaves the
// scene, and the one under the pointer.
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { musicItemKey } from "@/shared/music/records";
import type { RadioSceneHandle } from "../scene/radio-scene";
import { buildSceneNodes } from "../scene/placement";
import type { PageStation, RadioMode } from "./page-sources";

export const MAX_SCENE_NODES = 220;

export const keyOf = (station: PageStation) => musicItemKey(station.platform, station.id);

export interface SelectionInput {
  stations: readonly PageStation[];
  platform: string;
  mode: RadioMode;
  playingKey: string | null;
  scene: RefObject<RadioSceneHandle | null>;
}

export function useStationSelection({ stations, platform, mode, playingKey, scene }: SelectionInput) {
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [hoveredKey, setHoveredKey] = useState<string | null>(null);
  const [extra, setExtra] = useState<PageStation | null>(null);
  const pendingFocus = useRef<string | null>(null);

  const shownStations = useMemo(() => {
    const first = stations.slice(0, MAX_SCENE_NODES);
    if (extra && extra.platform === platform && !first.some((station) => station.id === extra.id)) {
      if (first.length >= MAX_SCENE_NODES) first[MAX_SCENE_NODES - 1] = extra;
      else first.push(extra);
    }
    return first;
  }, [stations, extra, platform]);
  const nodes = useMemo(() => buildSceneNodes(shownStations), [shownStations]);
  const nodeByKey = useMemo(() => new Map(nodes.map((node) => [node.key, node])), [nodes]);
  const selectedNode = selectedKey ? nodeByKey.get(selectedKey) : undefined;
  const selectedStation: PageStation | null = (selectedNode?.station as PageStation | undefined) ?? null;
  const hovered = hoveredKey && hoveredKey !== selectedKey ? nodeByKey.get(hoveredKey) : undefined;

  useEffect(() => {
    if (selectedKey && nodeByKey.has(selectedKey)) return;
    const fallback = playingKey && nodeByKey.has(playingKey) ? playingKey : (nodes[0]?.key ?? null);
    setSelectedKey(fallback);
    if (fallback && mode === "domestic" && fallback === nodes[0]?.key) scene.current?.focusNode(fallback, false);
  }, [nodes, nodeByKey, selectedKey, playingKey, mode, scene]);

  useEffect(() => {
    const key = pendingFocus.current;
    if (key && nodeByKey.has(key)) {
      pendingFocus.current = null;
      scene.current?.focusNode(key);
    }
  }, [nodeByKey, scene]);

  /** Selects a station and turns the scene to it; one the scene does not show is added to it first. */
  const focus = (station: PageStation) => {
    const key = keyOf(station);
    if (!nodeByKey.has(key)) setExtra(station);
    setSelectedKey(key);
    pendingFocus.current = key;
    if (nodeByKey.has(key)) {
      pendingFocus.current = null;
      scene.current?.focusNode(key);
    }
  };

  const reset = () => {
    setSelectedKey(null);
    setHoveredKey(null);
    setExtra(null);
  };

  return {
    shownStations,
    nodes,
    nodeByKey,
    selectedKey,
    setSelectedKey,
    selectedNode,
    selectedStation,
    hovered,
    setHoveredKey,
    focus,
    reset,
  };
}
