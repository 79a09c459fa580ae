// Entry module of the "lyric" window. The service layer comes first: every
// module below may capture its objects.
import "@/shared/bootstrap";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

function App() {
  return <div data-window="lyric">Qirvo Lyric</div>;
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
