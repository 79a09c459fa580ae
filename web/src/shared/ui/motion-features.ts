// The animation library's renderer and features (animations, gestures,
// layout): the bulk of its code, in a script of its own.
export { domMax } from "framer-motion";
