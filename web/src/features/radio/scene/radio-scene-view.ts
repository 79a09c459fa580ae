// The radio scene: renderer, camera, orbit controls, backdrop, globe,
// genre labels and one point cloud of stations. It knows nothing of playback:
// it is told which node is selected and which plays, and it reports hovering,
// clicks, and the end of the user's drags and zooms with the node under the
// screen centre.
import {
  AdditiveBlending,
  BufferAttribute,
  BufferGeometry,
  CanvasTexture,
  Color,
  Float32BufferAttribute,
  LineBasicMaterial,
  LineSegments,
  PerspectiveCamera,
  Points,
  ShaderMaterial,
  Raycaster,
  Scene,
  Sprite,
  SpriteMaterial,
  SRGBColorSpace,
  Vector2,
  Vector3,
  WebGLRenderer,
  type Camera,
} from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { Backdrop } from "./backdrop";
import {
  familyCentre,
  GENRE_FAMILIES,
  nodePosition,
  type GenreFamily,
  type RadioSceneNode,
  type SceneLayout,
} from "./placement";
import { readSceneTheme, type SceneTheme } from "./scene-theme";

export const PICK_THRESHOLD = 0.18;
const CLICK_SLOP_PX = 5;
const WHEEL_END_MS = 180;
const LAYOUT_MS = 520;
const NODE_FLIGHT_MS = 680;
const FAMILY_FLIGHT_MS = 750;
const CAMERA_START = new Vector3(0, 0.3, 11.5);
// The element whose contents change when the look changes.
const LOOK_STYLE_ID = "themepack-style";

export interface RadioSceneCallbacks {
  onHover(key: string | null): void;
  onSelect(key: string): void;
  onInteractionStart(): void;
  onInteractionEnd(centerKey: string | null): void;
  onContextLost(): void;
  onContextRestored(): void;
}

const easeOutCubic = (t: number) => 1 - (1 - t) ** 3;

/**
 * The index of the first point a ray from `camera` through the screen point
 * `ndc` (-1..1 both ways) hits within the pick threshold, or -1.
 */
export function pickPoint(raycaster: Raycaster, camera: Camera, points: Points, ndc: Vector2): number {
  raycaster.params.Points = { threshold: PICK_THRESHOLD };
  raycaster.setFromCamera(ndc, camera);
  const hit = raycaster.intersectObject(points, false)[0];
  return hit?.index ?? -1;
}

function canvasTexture(size: [number, number], draw: (g: CanvasRenderingContext2D, w: number, h: number) => void) {
  const canvas = document.createElement("canvas");
  [canvas.width, canvas.height] = size;
  draw(canvas.getContext("2d")!, size[0], size[1]);
  const texture = new CanvasTexture(canvas);
  texture.colorSpace = SRGBColorSpace;
  return texture;
}

function softDot() {
  return canvasTexture([64, 64], (g, w) => {
    const gradient = g.createRadialGradient(w / 2, w / 2, 0, w / 2, w / 2, w / 2);
    gradient.addColorStop(0, "rgba(255,255,255,1)");
    gradient.addColorStop(0.35, "rgba(255,255,255,0.75)");
    gradient.addColorStop(1, "rgba(255,255,255,0)");
    g.fillStyle = gradient;
    g.fillRect(0, 0, w, w);
  });
}

function ring() {
  return canvasTexture([128, 128], (g, w) => {
    g.strokeStyle = "rgba(255,255,255,1)";
    g.lineWidth = 6;
    g.beginPath();
    g.arc(w / 2, w / 2, w / 2 - 6, 0, Math.PI * 2);
    g.stroke();
  });
}

function graticule(radius: number): BufferGeometry {
  const points: number[] = [];
  const at = (lat: number, lon: number) => {
    const la = (lat * Math.PI) / 180;
    const lo = (lon * Math.PI) / 180;
    points.push(radius * Math.cos(la) * Math.sin(lo), radius * Math.sin(la), radius * Math.cos(la) * Math.cos(lo));
  };
  for (let lat = -60; lat <= 60; lat += 30)
    for (let lon = -180; lon < 180; lon += 5) {
      at(lat, lon);
      at(lat, lon + 5);
    }
  for (let lon = -180; lon < 180; lon += 30)
    for (let lat = -90; lat < 90; lat += 5) {
      at(lat, lon);
      at(lat + 5, lon);
    }
  return new BufferGeometry().setAttribute("position", new Float32BufferAttribute(points, 3));
}

const GLOBE_RADIUS = 4;

/**
 * The stations' points: 0.11 wide in the scene, a soft dot in each point's
 * colour drawn in the shader (no texture look-up), 0.92 opaque.
 */
function pointMaterial(): ShaderMaterial {
  return new ShaderMaterial({
    vertexColors: true,
    transparent: true,
    depthWrite: false,
    uniforms: { uSize: { value: 0.11 }, uScale: { value: 300 }, uOpacity: { value: 0.92 } },
    vertexShader: /* glsl */ `
      uniform float uSize;
      uniform float uScale;
      varying vec3 vColor;
      void main() {
        vColor = color;
        vec4 view = modelViewMatrix * vec4(position, 1.0);
        gl_PointSize = uSize * uScale / -view.z;
        gl_Position = projectionMatrix * view;
      }`,
    fragmentShader: /* glsl */ `
      uniform float uOpacity;
      varying vec3 vColor;
      void main() {
        float d = 2.0 * length(gl_PointCoord - 0.5);
        if (d >= 1.0) discard;
        float a = d < 0.35 ? mix(1.0, 0.75, d / 0.35) : mix(0.75, 0.0, (d - 0.35) / 0.65);
        gl_FragColor = vec4(vColor, a * uOpacity);
        #include <colorspace_fragment>
      }`,
  });
}

// One renderer for the window's life, lent to one scene at a time. A WebGL
// context, its drawing buffers and compiled shaders are freed only when the
// engine collects their canvas, and a page opened again and again outruns
// that (the engine keeps up to 16 live contexts): a context per visit held
// megabytes per visit until then.
let spare: WebGLRenderer | null = null;

function borrowRenderer(): WebGLRenderer {
  const kept = spare;
  spare = null;
  if (kept && !kept.getContext().isContextLost()) return kept;
  if (kept) releaseRenderer(kept);
  return new WebGLRenderer({ antialias: true, alpha: true, powerPreference: "high-performance" });
}

/**
 * Keeps `renderer` for the next scene; a second or lost one goes. Its drawing
 * buffers keep their size: the engine does not give back all of what a
 * shrink and regrowth on every visit takes.
 */
function returnRenderer(renderer: WebGLRenderer): void {
  if (spare || renderer.getContext().isContextLost()) releaseRenderer(renderer);
  else spare = renderer;
}

/** Frees a renderer's buffers now: left to the collector, they outlive the page by minutes. */
function releaseRenderer(renderer: WebGLRenderer): void {
  renderer.dispose();
  renderer.setSize(0, 0, false);
  renderer.forceContextLoss();
}

interface Flight {
  from: Vector3;
  to: Vector3;
  fromTarget: Vector3;
  toTarget: Vector3;
  start: number;
  duration: number;
}

export class RadioSceneView {
  readonly canvas: HTMLCanvasElement;
  private readonly renderer: WebGLRenderer;
  private readonly camera = new PerspectiveCamera(43, 1, 0.1, 100);
  private readonly controls: OrbitControls;
  private readonly scene = new Scene();
  private readonly backdrop = new Backdrop();
  private globeOpacity = 0.065;
  private readonly grid: LineSegments<BufferGeometry, LineBasicMaterial>;
  private readonly points: Points<BufferGeometry, ShaderMaterial>;
  private readonly dot = softDot();
  private readonly ringTexture = ring();
  private readonly selectedHalo: Sprite;
  private readonly playingHalo: Sprite;
  private readonly rings: Sprite[];
  private labels: Sprite[] = [];
  private readonly raycaster = new Raycaster();
  private readonly resizeObserver: ResizeObserver;
  private readonly cleanups: Array<() => void> = [];
  private theme: SceneTheme;
  private nodes: readonly RadioSceneNode[] = [];
  private indexByKey = new Map<string, number>();
  private layout: SceneLayout = "globe";
  private positions = new Float32Array(0);
  private transition: { from: Float32Array; to: Float32Array; start: number } | null = null;
  private flight: Flight | null = null;
  private selectedKey: string | null = null;
  private playingKey: string | null = null;
  private highlighted: GenreFamily | null = null;
  private readonly tiltTarget = new Vector2();
  private frame = 0;
  private lost = false;
  private disposed = false;
  private readonly startedAt = performance.now();
  private press: { x: number; y: number; dragging: boolean } | null = null;
  private gestureActive = false;
  private wheelTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly container: HTMLElement,
    private readonly callbacks: RadioSceneCallbacks,
    label: string,
  ) {
    this.theme = readSceneTheme(container);
    this.renderer = borrowRenderer();
    this.renderer.setClearColor(0x000000, 0);
    this.canvas = this.renderer.domElement;
    this.canvas.tabIndex = 0;
    this.canvas.setAttribute("aria-label", label);
    this.canvas.className = "radio-scene__canvas";
    container.appendChild(this.canvas);

    this.camera.position.copy(CAMERA_START);
    this.controls = new OrbitControls(this.camera, this.canvas);
    Object.assign(this.controls, {
      enableDamping: true,
      dampingFactor: 0.075,
      rotateSpeed: 0.48,
      zoomSpeed: 0.7,
      minDistance: 5.8,
      maxDistance: 17,
      enablePan: false,
    });

    this.grid = new LineSegments(graticule(4.015), new LineBasicMaterial({ transparent: true, depthWrite: false }));
    this.points = new Points(new BufferGeometry(), pointMaterial());
    this.points.visible = false;
    const halo = (texture: CanvasTexture, opacity: number) => {
      const sprite = new Sprite(
        new SpriteMaterial({ map: texture, transparent: true, opacity, depthWrite: false, blending: AdditiveBlending }),
      );
      sprite.visible = false;
      return sprite;
    };
    this.selectedHalo = halo(this.dot, 0.95);
    this.selectedHalo.scale.setScalar(0.25);
    this.playingHalo = halo(this.dot, 0.7);
    this.playingHalo.scale.setScalar(0.34);
    this.rings = [0, 1, 2].map(() => halo(this.ringTexture, 0));
    this.scene.add(this.backdrop.mesh, this.grid, this.points, this.selectedHalo, this.playingHalo);
    this.scene.add(...this.rings);
    this.applyTheme();

    this.resizeObserver = new ResizeObserver(() => this.resize());
    this.resizeObserver.observe(container);
    this.resize();
    this.listen();
    this.start();
  }

  // ---- the page's calls ----------------------------------------------------------

  setNodes(nodes: readonly RadioSceneNode[]): void {
    this.nodes = nodes;
    this.indexByKey = new Map(nodes.map((node, index) => [node.key, index]));
    this.transition = null;
    this.positions = new Float32Array(nodes.length * 3);
    this.writeTargets(this.positions);
    // A new geometry rather than new attributes on the old one: the old
    // one's GPU buffers are released only when it is disposed.
    this.points.geometry.dispose();
    const geometry = new BufferGeometry();
    this.points.geometry = geometry;
    geometry.setAttribute("position", new BufferAttribute(this.positions, 3));
    geometry.setAttribute("color", new BufferAttribute(new Float32Array(nodes.length * 3), 3));
    geometry.computeBoundingSphere();
    this.points.visible = nodes.length > 0;
    this.recolour();
    this.rebuildLabels();
    this.placeMarks();
  }

  setLayout(layout: SceneLayout, animate = true): void {
    if (layout === this.layout) return;
    this.layout = layout;
    this.controls.enablePan = layout === "genres";
    // Recentred on the origin, at the starting distance: a camera left close
    // to a family of the nebula would otherwise sit against the globe.
    const direction = this.camera.position.clone().sub(this.controls.target);
    if (direction.lengthSq() === 0) direction.copy(CAMERA_START);
    this.fly(direction.setLength(CAMERA_START.length()), new Vector3(), LAYOUT_MS, animate);
    this.grid.visible = layout === "globe";
    const to = new Float32Array(this.positions.length);
    this.writeTargets(to);
    if (animate && !this.reducedMotion())
      this.transition = { from: this.positions.slice(), to, start: performance.now() };
    else this.settlePositions(to);
    this.recolour();
    this.rebuildLabels();
  }

  setSelected(key: string | null): void {
    this.selectedKey = key;
    this.placeMarks();
  }

  setPlaying(key: string | null): void {
    this.playingKey = key;
    this.placeMarks();
  }

  setLivePlaying(live: boolean): void {
    this.backdrop.setLive(live);
  }

  focusNode(key: string, animate = true): void {
    const index = this.indexByKey.get(key);
    if (index === undefined) return;
    const at = new Vector3().fromArray(nodePosition(this.nodes[index]!, this.layout));
    if (this.layout === "globe") {
      const direction = at.lengthSq() > 0 ? at.clone().normalize() : CAMERA_START.clone().normalize();
      this.fly(direction.multiplyScalar(10.2), new Vector3(), NODE_FLIGHT_MS, animate);
    } else {
      this.fly(at.clone().add(new Vector3(0, 0.25, 5.6)), at, NODE_FLIGHT_MS, animate);
    }
  }

  focusGenreFamily(family: GenreFamily, animate = true): void {
    const centre = new Vector3().fromArray(familyCentre(family));
    this.fly(centre.clone().add(new Vector3(0, 0.35, 6.5)), centre, FAMILY_FLIGHT_MS, animate);
  }

  highlightGenreFamily(family: GenreFamily | null): void {
    this.highlighted = family;
    this.recolour();
  }

  getCenterKey(): string | null {
    return this.keyAt(new Vector2(0, 0));
  }

  /** Re-reads the look's colours. */
  updateTheme(): void {
    this.theme = readSceneTheme(this.container);
    this.applyTheme();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stop();
    if (this.wheelTimer) clearTimeout(this.wheelTimer);
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.resizeObserver.disconnect();
    this.controls.dispose();
    this.clearLabels();
    this.backdrop.dispose();
    for (const object of [this.grid, this.points]) {
      object.geometry.dispose();
      object.material.dispose();
    }
    for (const sprite of [this.selectedHalo, this.playingHalo, ...this.rings]) sprite.material.dispose();
    this.dot.dispose();
    this.ringTexture.dispose();
    this.canvas.remove();
    returnRenderer(this.renderer);
  }

  // ---- drawing ----------------------------------------------------------------------

  private writeTargets(into: Float32Array): void {
    this.nodes.forEach((node, index) => into.set(nodePosition(node, this.layout), index * 3));
  }

  private settlePositions(to: Float32Array): void {
    this.transition = null;
    this.positions.set(to);
    const attribute = this.points.geometry.getAttribute("position");
    if (attribute) attribute.needsUpdate = true;
    this.points.geometry.computeBoundingSphere();
    this.placeMarks();
  }

  private applyTheme(): void {
    const { brand, border, light } = this.theme;
    this.backdrop.setTheme(this.theme);
    this.globeOpacity = light ? 0.09 : 0.065;
    this.grid.material.color.copy(border);
    this.grid.material.opacity = light ? 0.16 : 0.12;
    this.selectedHalo.material.color.copy(brand);
    this.playingHalo.material.color.copy(this.theme.accent);
    // Additive marks vanish on a light background; blend them normally there.
    for (const sprite of [this.selectedHalo, this.playingHalo, ...this.rings]) {
      sprite.material.blending = light ? 1 : AdditiveBlending;
      sprite.material.needsUpdate = true;
    }
    this.recolour();
    this.rebuildLabels();
    this.placeMarks();
  }

  private recolour(): void {
    const attribute = this.points.geometry.getAttribute("color") as BufferAttribute | undefined;
    if (!attribute) return;
    const { brand, accent, background, light } = this.theme;
    const weight = this.layout === "genres" ? 0.72 : 0.3;
    const dimmed = brand.clone().lerp(background, light ? 0.78 : 0.8);
    const colour = new Color();
    this.nodes.forEach((node, index) => {
      if (this.highlighted && node.genreFamily !== this.highlighted) colour.copy(dimmed);
      else {
        colour.copy(brand).lerp(accent, node.popularity * weight);
        if (this.highlighted && !light) colour.multiplyScalar(1.22);
      }
      attribute.setXYZ(index, colour.r, colour.g, colour.b);
    });
    attribute.needsUpdate = true;
  }

  private clearLabels(): void {
    for (const label of this.labels) {
      this.scene.remove(label);
      label.material.map?.dispose();
      label.material.dispose();
    }
    this.labels = [];
  }

  private rebuildLabels(): void {
    this.clearLabels();
    if (this.layout !== "genres") return;
    const counts = new Map<GenreFamily, number>();
    for (const node of this.nodes)
      if (node.genreFamily) counts.set(node.genreFamily, (counts.get(node.genreFamily) ?? 0) + 1);
    const text = `#${this.theme.text.getHexString()}`;
    for (const { family, centre } of GENRE_FAMILIES) {
      const count = counts.get(family);
      if (!count) continue;
      const texture = canvasTexture([320, 72], (g, w, h) => {
        g.font = "600 30px system-ui, 'Noto Sans CJK SC', sans-serif";
        g.textAlign = "center";
        g.textBaseline = "middle";
        g.fillStyle = text;
        g.fillText(`${family}  ${count}`, w / 2, h / 2);
      });
      const sprite = new Sprite(
        new SpriteMaterial({ map: texture, transparent: true, opacity: 0.82, depthWrite: false }),
      );
      sprite.position.set(centre[0], centre[1] + 0.52, centre[2]);
      sprite.scale.set(1.6, 0.36, 1);
      this.labels.push(sprite);
      this.scene.add(sprite);
    }
  }

  private positionOf(key: string | null): Vector3 | null {
    const index = key === null ? undefined : this.indexByKey.get(key);
    return index === undefined ? null : new Vector3().fromArray(this.positions, index * 3);
  }

  private placeMarks(): void {
    const selected = this.positionOf(this.selectedKey);
    const playing = this.positionOf(this.playingKey);
    this.selectedHalo.visible = !!selected;
    if (selected) this.selectedHalo.position.copy(selected);
    this.playingHalo.visible = !!playing;
    if (playing) this.playingHalo.position.copy(playing);
    const ringsAt = playing ?? selected;
    // The rings take the playing mark's colour, or the selection's.
    const ringColour = playing ? this.theme.accent : this.theme.brand;
    for (const sprite of this.rings) {
      sprite.visible = !!ringsAt;
      sprite.material.color.copy(ringColour);
      if (ringsAt) sprite.position.copy(ringsAt);
    }
  }

  private resize(): void {
    const width = Math.max(1, this.container.clientWidth);
    const height = Math.max(1, this.container.clientHeight);
    const ratio = width < 700 ? 1.4 : Math.min(window.devicePixelRatio || 1, 1.75);
    this.renderer.setPixelRatio(ratio);
    this.renderer.setSize(width, height, false);
    this.points.material.uniforms.uScale!.value = (height * this.renderer.getPixelRatio()) / 2;
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
  }

  private reducedMotion(): boolean {
    return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  }

  private fly(to: Vector3, target: Vector3, duration: number, animate: boolean): void {
    if (!animate || this.reducedMotion()) {
      this.flight = null;
      this.camera.position.copy(to);
      this.controls.target.copy(target);
      this.controls.update();
      return;
    }
    this.flight = {
      from: this.camera.position.clone(),
      to,
      fromTarget: this.controls.target.clone(),
      toTarget: target,
      start: performance.now(),
      duration,
    };
  }

  private renderFrame = (): void => {
    this.frame = 0;
    if (this.lost || this.disposed || document.hidden) return;
    const now = performance.now();
    if (this.flight) {
      const t = Math.min(1, (now - this.flight.start) / this.flight.duration);
      const k = easeOutCubic(t);
      this.camera.position.lerpVectors(this.flight.from, this.flight.to, k);
      this.controls.target.lerpVectors(this.flight.fromTarget, this.flight.toTarget, k);
      if (t >= 1) this.flight = null;
    }
    if (this.transition) {
      const t = Math.min(1, (now - this.transition.start) / LAYOUT_MS);
      const k = easeOutCubic(t);
      const { from, to } = this.transition;
      for (let i = 0; i < to.length; i += 1) this.positions[i] = from[i]! + (to[i]! - from[i]!) * k;
      const attribute = this.points.geometry.getAttribute("position");
      if (attribute) attribute.needsUpdate = true;
      if (t >= 1) this.settlePositions(to);
      else this.placeMarks();
    }
    this.controls.update();
    const seconds = (now - this.startedAt) / 1000;
    this.backdrop.step(seconds, this.camera.aspect, this.canvas.height, this.tiltTarget);
    this.backdrop.setGlobe(this.layout === "globe" ? this.globeRadius() : 0, this.globeOpacity);
    this.rings.forEach((sprite, i) => {
      const phase = (seconds * 0.55 + i * 0.333) % 1;
      sprite.scale.setScalar(0.2 + 2.2 * phase);
      sprite.material.opacity = Math.sin(Math.PI * phase) * 0.85;
    });
    this.renderer.render(this.scene, this.camera);
    this.frame = requestAnimationFrame(this.renderFrame);
  };

  /** The globe's projected radius in units of half the view's height (on the globe the camera looks at its centre). */
  private globeRadius(): number {
    const distance = this.camera.position.length();
    if (distance <= GLOBE_RADIUS) return 0;
    const angle = Math.asin(GLOBE_RADIUS / distance);
    return Math.tan(angle) / Math.tan((this.camera.fov * Math.PI) / 360);
  }

  private start(): void {
    if (this.frame || this.lost || this.disposed || document.hidden) return;
    this.frame = requestAnimationFrame(this.renderFrame);
  }

  private stop(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }

  // ---- input and lifecycle ---------------------------------------------------------

  private keyAt(ndc: Vector2): string | null {
    if (!this.nodes.length) return null;
    const index = pickPoint(this.raycaster, this.camera, this.points, ndc);
    return index < 0 ? null : (this.nodes[index]?.key ?? null);
  }

  private ndcOf(event: PointerEvent | MouseEvent): Vector2 {
    const rect = this.canvas.getBoundingClientRect();
    return new Vector2(
      ((event.clientX - rect.left) / rect.width) * 2 - 1,
      -((event.clientY - rect.top) / rect.height) * 2 + 1,
    );
  }

  private beginGesture(): void {
    if (this.gestureActive) return;
    this.gestureActive = true;
    this.flight = null;
    this.callbacks.onInteractionStart();
  }

  private endGesture(): void {
    if (!this.gestureActive) return;
    this.gestureActive = false;
    this.callbacks.onInteractionEnd(this.getCenterKey());
  }

  private on<K extends keyof HTMLElementEventMap | "webglcontextlost" | "webglcontextrestored" | "visibilitychange">(
    target: EventTarget,
    type: K,
    listener: (event: K extends keyof HTMLElementEventMap ? HTMLElementEventMap[K] : Event) => void,
    options?: AddEventListenerOptions,
  ): void {
    target.addEventListener(type, listener as EventListener, options);
    this.cleanups.push(() => target.removeEventListener(type, listener as EventListener, options));
  }

  private listen(): void {
    const canvas = this.canvas;
    this.on(canvas, "pointerdown", (event) => {
      this.press = { x: event.clientX, y: event.clientY, dragging: false };
    });
    this.on(canvas, "pointermove", (event) => {
      const rect = canvas.getBoundingClientRect();
      this.tiltTarget.set(
        ((event.clientX - rect.left) / rect.width) * 2 - 1,
        -((event.clientY - rect.top) / rect.height) * 2 + 1,
      );
      if (!this.press) {
        this.callbacks.onHover(this.keyAt(this.ndcOf(event)));
        return;
      }
      if (
        !this.press.dragging &&
        Math.hypot(event.clientX - this.press.x, event.clientY - this.press.y) > CLICK_SLOP_PX
      ) {
        this.press.dragging = true;
        this.beginGesture();
      }
    });
    this.on(canvas, "pointerup", (event) => {
      const press = this.press;
      this.press = null;
      if (press && !press.dragging) {
        const key = this.keyAt(this.ndcOf(event));
        if (key) this.callbacks.onSelect(key);
      }
    });
    this.on(canvas, "pointerleave", () => {
      this.tiltTarget.set(0, 0);
      if (!this.press) this.callbacks.onHover(null);
    });
    // Drags end when the controls report the end of the gesture; a click
    // (no drag) is a selection, not a gesture.
    const onControlsEnd = () => {
      if (!this.wheelTimer) this.endGesture();
    };
    this.controls.addEventListener("end", onControlsEnd);
    this.cleanups.push(() => this.controls.removeEventListener("end", onControlsEnd));
    this.on(
      canvas,
      "wheel",
      () => {
        this.beginGesture();
        if (this.wheelTimer) clearTimeout(this.wheelTimer);
        this.wheelTimer = setTimeout(() => {
          this.wheelTimer = null;
          this.endGesture();
        }, WHEEL_END_MS);
      },
      { passive: true },
    );
    this.on(canvas, "webglcontextlost", (event) => {
      event.preventDefault();
      this.lost = true;
      this.stop();
      this.callbacks.onContextLost();
    });
    this.on(canvas, "webglcontextrestored", () => {
      this.lost = false;
      this.updateTheme();
      this.start();
      this.callbacks.onContextRestored();
    });
    this.on(document, "visibilitychange", () => {
      if (document.hidden) this.stop();
      else this.start();
    });
    const head = document.head;
    if (typeof MutationObserver !== "undefined" && head) {
      const observer = new MutationObserver((records) => {
        const touches = (node: Node | null): boolean =>
          !!node && (node instanceof Element ? node.id === LOOK_STYLE_ID : touches(node.parentNode));
        const changed = records.some(
          (record) =>
            touches(record.target) ||
            [...record.addedNodes, ...record.removedNodes].some(
              (node) => node instanceof Element && node.id === LOOK_STYLE_ID,
            ),
        );
        if (changed) this.updateTheme();
      });
      observer.observe(head, { childList: true, subtree: true, characterData: true });
      this.cleanups.push(() => observer.disconnect());
    }
  }
}
