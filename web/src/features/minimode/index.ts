// What the mini mode feature offers its window's composition.
export { MinimodeApp } from "./minimode-app";
