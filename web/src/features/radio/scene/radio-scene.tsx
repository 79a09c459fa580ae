// The scene as a component: it creates the scene on mount, forwards the
// page's data and callbacks, and hands the page its camera and theme calls.
import { useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { useTranslation } from "react-i18next";
import type { GenreFamily, RadioSceneNode, SceneLayout } from "./placement";
import { RadioSceneView, type RadioSceneCallbacks } from "./radio-scene-view";

export interface RadioSceneHandle {
  focusNode(key: string, animate?: boolean): void;
  focusGenreFamily(family: GenreFamily, animate?: boolean): void;
  highlightGenreFamily(family: GenreFamily | null): void;
  getCenterKey(): string | null;
  updateTheme(): void;
}

export interface RadioSceneProps extends RadioSceneCallbacks {
  nodes: readonly RadioSceneNode[];
  layout: SceneLayout;
  selectedKey: string | null;
  playingKey: string | null;
  livePlaying: boolean;
  ref?: Ref<RadioSceneHandle>;
}

export function RadioScene(props: RadioSceneProps) {
  const { nodes, layout, selectedKey, playingKey, livePlaying, ref } = props;
  const { t } = useTranslation();
  const container = useRef<HTMLDivElement>(null);
  const view = useRef<RadioSceneView | null>(null);
  // The latest callbacks, so the scene keeps one set of listeners.
  const callbacks = useRef<RadioSceneCallbacks>(props);
  callbacks.current = props;
  const label = t("radio.scene_label");
  const labelRef = useRef(label);

  useEffect(() => {
    const relay: RadioSceneCallbacks = {
      onHover: (key) => callbacks.current.onHover(key),
      onSelect: (key) => callbacks.current.onSelect(key),
      onInteractionStart: () => callbacks.current.onInteractionStart(),
      onInteractionEnd: (key) => callbacks.current.onInteractionEnd(key),
      onContextLost: () => callbacks.current.onContextLost(),
      onContextRestored: () => callbacks.current.onContextRestored(),
    };
    try {
      view.current = new RadioSceneView(container.current!, relay, labelRef.current);
    } catch {
      relay.onContextLost();
      return;
    }
    return () => {
      view.current?.dispose();
      view.current = null;
    };
  }, []);

  useEffect(() => view.current?.setNodes(nodes), [nodes]);
  // The first layout of a page jumps; later switches move the points.
  const firstLayout = useRef(true);
  useEffect(() => {
    view.current?.setLayout(layout, !firstLayout.current);
    firstLayout.current = false;
  }, [layout]);
  useEffect(() => view.current?.setSelected(selectedKey), [selectedKey, nodes]);
  useEffect(() => view.current?.setPlaying(playingKey), [playingKey, nodes]);
  useEffect(() => view.current?.setLivePlaying(livePlaying), [livePlaying]);

  useImperativeHandle(
    ref,
    () => ({
      focusNode: (key, animate = true) => view.current?.focusNode(key, animate),
      focusGenreFamily: (family, animate = true) => view.current?.focusGenreFamily(family, animate),
      highlightGenreFamily: (family) => view.current?.highlightGenreFamily(family),
      getCenterKey: () => view.current?.getCenterKey() ?? null,
      updateTheme: () => view.current?.updateTheme(),
    }),
    [],
  );

  return <div ref={container} className="radio-scene" />;
}
