// The main window's minimise, maximise and close buttons, drawn by the pages
// that take the whole window (the shell's top bar, the radio explorer). Close
// follows the user's close behaviour, like the window manager's button.
import { Minus, Square, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { appConfig } from "@/shared/config/config-client";
import { systemUtilClient } from "@/shared/system/clients";
import { Button } from "./controls";

/** `block` names the caller's style block: "<block>__window", "__max-icon" and "__close". */
export function WindowButtons({ block }: { block: string }) {
  const { t } = useTranslation();
  const system = () => systemUtilClient();
  return (
    <div className={`${block}__window`}>
      <Button
        variant="icon"
        size="sq"
        title={t("app.minimize")}
        aria-label={t("app.minimize")}
        icon={<Minus />}
        onClick={() => system().minimizeWindow()}
      />
      <Button
        variant="icon"
        size="sq"
        title={t("app.maximize")}
        aria-label={t("app.maximize")}
        icon={<Square className={`${block}__max-icon`} />}
        onClick={() => system().toggleMaximize()}
      />
      <Button
        variant="icon"
        size="sq"
        className={`${block}__close`}
        title={t("common.close")}
        aria-label={t("common.close")}
        icon={<X />}
        onClick={() => system().closeMainWindow(appConfig().getSetting("normal.closeBehavior"))}
      />
    </div>
  );
}
