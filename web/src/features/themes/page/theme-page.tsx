// 主题广场: the local tab (the default theme, the built-in and installed
// packs, installing archives) and the store tab (curated packs and the online
// catalogue); the theme dialog and the two theme menus are in files of their own.
import "./theme-page.css";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { TabBar } from "@/shared/ui/controls";
import { LocalTab } from "./local-tab";
import { StoreTab } from "./store-tab";

export function ThemePage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState("local");
  return (
    <div className="p-theme" data-page="theme">
      <h1 className="p-theme__title">{t("theme.title")}</h1>
      <TabBar
        activeKey={tab}
        onChange={setTab}
        items={[
          { key: "local", label: t("theme.tab_local") },
          { key: "remote", label: t("theme.tab_remote") },
        ]}
      />
      {tab === "local" ? <LocalTab /> : <StoreTab />}
    </div>
  );
}
