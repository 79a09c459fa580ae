// The scene's backdrop: a full-screen quad behind everything whose shader
// draws a soft centre glow with two drifting orbs, three layers of twinkling
// stars that drift and shift with the pointer's tilt, and a meteor in most
// 12-second periods, and on the globe the globe's translucent disc. Brighter
// and livelier while live audio plays, fainter in a light look.
import { Mesh, PlaneGeometry, ShaderMaterial, Vector2, Vector3 } from "three";
import type { SceneTheme } from "./scene-theme";

const VERTEX = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.9999, 1.0);
}`;

const FRAGMENT = /* glsl */ `
precision highp float;
varying vec2 vUv;
uniform float uTime;
uniform float uAspect;
uniform float uLight;
uniform float uLive;
uniform vec2 uTilt;
uniform vec3 uBrand;
uniform vec3 uText;
uniform float uGlobe;
uniform float uGlobeOpacity;
uniform float uPixel;

float hash(vec2 p) {
  p = fract(p * vec2(123.34, 456.21));
  p += dot(p, p + 45.32);
  return fract(p.x * p.y);
}

vec4 stars(vec2 p, float scale, float probability, float radius, float brightness, vec2 drift, float parallax) {
  vec2 q = (p + drift * uTime * mix(1.0, 2.2, uLive) + uTilt * parallax) * scale;
  vec2 cell = floor(q);
  float h = hash(cell);
  if (h > probability) return vec4(0.0);
  vec2 offset = (vec2(hash(cell + 1.7), hash(cell + 3.1)) - 0.5) * (1.0 - 2.0 * radius);
  float star = smoothstep(radius, 0.0, length(fract(q) - 0.5 - offset));
  float speed = (0.28 + 1.15 * hash(cell + 5.3)) * mix(1.0, 1.55, uLive);
  float twinkle = 1.0 - mix(0.35, 0.75, uLive) * (0.5 + 0.5 * sin(uTime * speed * 6.2831 + h * 40.0));
  vec3 colour = mix(uBrand, uText, hash(cell + 9.1));
  return vec4(colour, star * brightness * twinkle);
}

float glow(vec2 p) {
  return 0.45 * exp(-2.6 * dot(p, p))
    + 0.35 * exp(-3.0 * length(p - vec2(0.22, -0.16) + uTilt * 0.03))
    + 0.25 * exp(-3.2 * length(p - vec2(-0.24, 0.20) + uTilt * 0.02));
}

float meteor(vec2 p) {
  float period = floor(uTime / 12.0);
  float t = uTime - period * 12.0;
  if (hash(vec2(period, 7.1)) >= 0.88 || t > 1.25) return 0.0;
  float progress = t / 1.25;
  vec2 start = vec2(uAspect * (0.28 + 0.62 * hash(vec2(period, 1.3))), 0.65 + 0.32 * hash(vec2(period, 2.9)));
  vec2 dir = normalize(vec2(-1.0, -0.62));
  vec2 head = start + dir * 0.62 * progress;
  vec2 rel = p - head;
  float along = dot(rel, -dir);
  if (along < 0.0 || along > 0.2) return 0.0;
  float across = abs(rel.x * dir.y - rel.y * dir.x);
  return (1.0 - smoothstep(0.0, 0.0024, across)) * (1.0 - along / 0.2) * sin(3.14159 * progress);
}

void main() {
  vec2 p = (vUv * 2.0 - 1.0) * vec2(uAspect, 1.0);
  float live = uLive;
  float g = clamp(glow(p) * mix(0.11, 0.06, uLight) * mix(1.0, 1.25, live), 0.0, 1.0);
  vec3 glowColour = mix(uBrand, uText, 0.15);
  vec4 s1 = stars(p, 80.0, 0.12, 0.13, mix(1.0, 0.35, uLight), vec2(0.035, 0.010), 0.012);
  vec4 s2 = stars(p, 36.0, 0.065, 0.088, 2.2, vec2(0.045, 0.014), 0.028);
  vec4 s3 = stars(p, 16.0, 0.028, 0.055, 3.6, vec2(0.055, 0.016), 0.045);
  float starScale = mix(0.16, 0.09, uLight) * mix(1.0, 1.35, live);
  vec4 st = vec4(0.0);
  st.a = min(0.85, (s1.a + s2.a + s3.a) * starScale);
  st.rgb = (s1.rgb * s1.a + s2.rgb * s2.a + s3.rgb * s3.a) / max(s1.a + s2.a + s3.a, 1e-4);
  float m = min(0.88, meteor(p) * mix(0.72, 0.32, uLight));
  float sum = g + st.a + m;
  vec3 colour = (glowColour * g + st.rgb * st.a + uText * m) / max(sum, 1e-4);
  float alpha = min(0.92, 1.0 - (1.0 - g) * (1.0 - st.a) * (1.0 - m));
  // The globe: a sphere of one flat colour around the point the camera looks
  // at projects to a disc, drawn here rather than as a sphere's extra fill.
  float disc = uGlobe > 0.0 ? (1.0 - smoothstep(uGlobe - uPixel, uGlobe + uPixel, length(p))) * uGlobeOpacity : 0.0;
  float total = disc + alpha * (1.0 - disc);
  colour = (uBrand * disc + colour * alpha * (1.0 - disc)) / max(total, 1e-4);
  gl_FragColor = vec4(colour, total);
  #include <colorspace_fragment>
}`;

export class Backdrop {
  readonly mesh: Mesh<PlaneGeometry, ShaderMaterial>;
  private readonly tilt = new Vector2();

  constructor() {
    const material = new ShaderMaterial({
      vertexShader: VERTEX,
      fragmentShader: FRAGMENT,
      transparent: true,
      depthTest: false,
      depthWrite: false,
      uniforms: {
        uTime: { value: 0 },
        uAspect: { value: 1 },
        uLight: { value: 0 },
        uLive: { value: 0 },
        uTilt: { value: this.tilt },
        uBrand: { value: new Vector3() },
        uText: { value: new Vector3() },
        uGlobe: { value: 0 },
        uGlobeOpacity: { value: 0 },
        uPixel: { value: 0.002 },
      },
    });
    this.mesh = new Mesh(new PlaneGeometry(2, 2), material);
    this.mesh.frustumCulled = false;
    this.mesh.renderOrder = -10;
  }

  private get uniforms() {
    return this.mesh.material.uniforms;
  }

  setTheme(theme: SceneTheme): void {
    this.uniforms.uBrand!.value.set(theme.brand.r, theme.brand.g, theme.brand.b);
    this.uniforms.uText!.value.set(theme.text.r, theme.text.g, theme.text.b);
    this.uniforms.uLight!.value = theme.light ? 1 : 0;
  }

  /** The globe's disc: its radius in units of half the view's height (0: none) and opacity. */
  setGlobe(radius: number, opacity: number): void {
    this.uniforms.uGlobe!.value = radius;
    this.uniforms.uGlobeOpacity!.value = opacity;
  }

  setLive(live: boolean): void {
    this.uniforms.uLive!.value = live ? 1 : 0;
  }

  /** Advances the clock and eases the tilt 5% toward its target. */
  step(seconds: number, aspect: number, heightPx: number, tiltTarget: Vector2): void {
    this.uniforms.uTime!.value = seconds;
    this.uniforms.uAspect!.value = aspect;
    this.uniforms.uPixel!.value = 2 / Math.max(1, heightPx);
    this.tilt.lerp(tiltTarget, 0.05);
  }

  dispose(): void {
    this.mesh.geometry.dispose();
    this.mesh.material.dispose();
  }
}
