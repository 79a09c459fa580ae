import { useNavigate } from "react-router";
import { Compass } from "lucide-react";
import { Button } from "@/shared/ui/controls";

/** Every path without a page of its own. */
export function NotFound() {
  const navigate = useNavigate();
  return (
    <div className="p-not-found">
      <Compass className="p-not-found__icon" aria-hidden />
      <h1 className="p-not-found__title">页面不存在</h1>
      <Button variant="secondary" size="sm" onClick={() => navigate("/")}>
        返回首页
      </Button>
    </div>
  );
}
