// The worker bundle's text, embedded by the build (see worker-bundle-plugin.ts).
declare module "virtual:lx-worker-source" {
  const source: string;
  export default source;
}
