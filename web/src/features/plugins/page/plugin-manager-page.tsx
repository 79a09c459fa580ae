// The plugin page: the installed scripts as sources, with the active source,
// order by dragging, availability badges, description, uninstall and the
// one-active-source switch.
import { DndContext, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { SortableContext, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { useAtomValue } from "jotai";
import { CircleHelp, GripVertical, PackageOpen, Plus, ShieldCheck } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useRequiredPageService } from "@/shared/services";
import { Badge, Button, Toggle } from "@/shared/ui/controls";
import { showModal, showToast } from "@/shared/ui/overlays";
import { cx } from "@/shared/ui/cx";
import { pluginViews, sourceAvailabilityAtom } from "../client/plugin-client";
import type { SourceAvailability, SourceGroup } from "../client/client-types";
import { SOURCE_STATE_SAVE_FAILED, reorderedMeta, switchSource } from "./source-actions";
import { pluginFailureReason } from "./failure-text";
import "./plugin-pages.css";

const STATE_TEXT = {
  available: "plugin.source_available",
  unavailable: "plugin.source_unavailable",
  checking: "plugin.source_checking",
  unsupported: "plugin.source_unsupported",
  unchecked: "plugin.source_unchecked",
} as const;

const bareVersion = (version: string) => version.replace(/^[vV]/, "");

function AvailabilityBadge({ name, state }: { name: string; state: SourceAvailability | undefined }) {
  const { t } = useTranslation();
  const key = state?.state ?? "unchecked";
  const text = t(STATE_TEXT[key]);
  const title = `${name}：${text}${state?.message ? `（${state.message}）` : ""}`;
  return (
    <span
      className={cx("p-plugins__platform", `p-plugins__platform--${key}`)}
      title={title}
      aria-busy={key === "checking" || undefined}
      data-state={key}
    >
      {name}
    </span>
  );
}

function SourceRow({
  group,
  busy,
  onSwitch,
}: {
  group: SourceGroup;
  busy: boolean;
  onSwitch: (group: SourceGroup, on: boolean) => void;
}) {
  const { t } = useTranslation();
  const client = useRequiredPageService("plugin-client");
  const availability = useAtomValue(sourceAvailabilityAtom);
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: group.sourceHash,
  });
  const first = group.delegates[0];
  const uninstall = () =>
    showModal("ConfirmModal", {
      title: "卸载音源",
      message: "卸载后该音源提供的所有平台播放与搜索能力将被移除。",
      description: `确定要卸载音源「${group.name}」吗？`,
      confirmText: "确认卸载",
      confirmDanger: true,
      onConfirm: async () => {
        const result = await client.uninstallPlugin(group.sourceHash);
        if (!result.success) {
          showToast(
            result.message
              ? pluginFailureReason(result.message, (key, values) => t(key, values))
              : t("plugin.uninstall_failed"),
            {
              type: "warn",
            },
          );
          throw new Error(result.message);
        }
        showToast(`已成功卸载音源：${group.name}`);
      },
    });
  return (
    <li
      ref={setNodeRef}
      style={{ transform: CSS.Transform.toString(transform), transition }}
      className={cx("p-plugins__row", !group.enabled && "is-off", isDragging && "is-dragging")}
      data-source={group.sourceHash}
    >
      <button
        type="button"
        ref={setActivatorNodeRef}
        className="p-plugins__handle"
        aria-label={t("plugin.drag_sort")}
        title={t("plugin.drag_sort")}
        {...attributes}
        {...listeners}
      >
        <GripVertical aria-hidden />
      </button>
      <div className="p-plugins__main">
        <div className="p-plugins__line">
          <span className="p-plugins__name">{group.name}</span>
          {group.isActive ? (
            <Badge variant="tint" className="p-plugins__active">
              使用中
            </Badge>
          ) : null}
          {group.version ? <span className="p-plugins__version">{`v${bareVersion(group.version)}`}</span> : null}
          {first?.description ? (
            <Button
              variant="icon"
              size="sq"
              className="p-plugins__help"
              aria-label={t("plugin.plugin_description")}
              title={t("plugin.plugin_description")}
              icon={<CircleHelp />}
              onClick={() => showModal("PluginDescriptionModal", { plugin: first })}
            />
          ) : null}
        </div>
        <div className="p-plugins__platforms">
          {group.delegates.map((d, i) => (
            <AvailabilityBadge key={d.hash} name={group.platformNames[i]} state={availability[d.hash]} />
          ))}
        </div>
        {group.author ? <div className="p-plugins__author">{group.author}</div> : null}
      </div>
      <Button variant="secondary" size="sm" danger onClick={uninstall}>
        {t("plugin.uninstall")}
      </Button>
      <span className="p-plugins__switch" aria-label={t("plugin.toggle_enable")} title={t("plugin.toggle_enable")}>
        <Toggle checked={group.isActive} disabled={busy} onChange={(on) => onSwitch(group, on)} />
      </span>
    </li>
  );
}

export function PluginManagerPage() {
  const { t } = useTranslation();
  const client = useRequiredPageService("plugin-client");
  const groups = useAtomValue(pluginViews.sourceGroups);
  const [checking, setChecking] = useState(false);
  const [switching, setSwitching] = useState(false);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));
  const active = groups.find((group) => group.isActive);

  const check = async () => {
    setChecking(true);
    try {
      const counts = await client.checkPluginsAvailability(
        groups.flatMap((group) => group.delegates.map((d) => d.hash)),
      );
      showToast(t("plugin.source_check_summary", { ...counts }));
    } finally {
      setChecking(false);
    }
  };

  const onSwitch = async (group: SourceGroup, on: boolean) => {
    if (switching) return;
    setSwitching(true);
    try {
      await switchSource(client, groups, group, on);
      if (on) showToast(`已使用音源：${group.name}，其他音源已禁用`);
    } catch {
      showToast(SOURCE_STATE_SAVE_FAILED, { type: "warn" });
    } finally {
      setSwitching(false);
    }
  };

  const onDragEnd = ({ active: dragged, over }: DragEndEvent) => {
    if (!over || dragged.id === over.id) return;
    const from = groups.findIndex((group) => group.sourceHash === dragged.id);
    const to = groups.findIndex((group) => group.sourceHash === over.id);
    if (from < 0 || to < 0) return;
    void client.batchSetPluginMeta(reorderedMeta(groups, from, to));
    // The source in use always leads the list: a row dropped above it lands right below it.
    if (to === 0 && groups[0].isActive && !groups[from].isActive) showToast(t("plugin.active_stays_first"));
  };

  return (
    <div className="p-plugins">
      <header className="p-plugins__header">
        <div className="p-plugins__heading">
          <h1 className="p-plugins__title">{t("plugin.plugin_management")}</h1>
          {active ? (
            <Badge variant="tint" className="p-plugins__current">
              <ShieldCheck aria-hidden />
              {`当前音源：${active.name}`}
            </Badge>
          ) : null}
          {groups.length > 0 ? <span className="p-plugins__count">{`共 ${groups.length} 个音源`}</span> : null}
        </div>
        <div className="p-plugins__actions">
          <Button variant="secondary" disabled={groups.length === 0} loading={checking} onClick={() => void check()}>
            {t("plugin.check_source")}
          </Button>
          <Button icon={<Plus />} onClick={() => showModal("PluginInstallModal")}>
            {t("plugin.install_plugin")}
          </Button>
        </div>
      </header>
      {groups.length === 0 ? (
        <div className="status-placeholder status-placeholder--empty p-plugins__empty">
          <div className="status-placeholder__icon">
            <PackageOpen aria-hidden />
          </div>
          <div className="status-placeholder__title">尚未导入音源，请点击右上角「安装插件」导入本地或在线音源脚本</div>
        </div>
      ) : (
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
          <SortableContext items={groups.map((group) => group.sourceHash)} strategy={verticalListSortingStrategy}>
            <ul className="p-plugins__list">
              {groups.map((group) => (
                <SourceRow
                  key={group.sourceHash}
                  group={group}
                  busy={switching}
                  onSwitch={(g, on) => void onSwitch(g, on)}
                />
              ))}
            </ul>
          </SortableContext>
        </DndContext>
      )}
    </div>
  );
}
