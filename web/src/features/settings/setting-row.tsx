// A plain row of the settings page: one setting whose control follows from
// its schema entry: a switch for a boolean, a choice list for a boolean with
// option labels, a choice or a whole number with choices, a text field for a
// text (masked for a secret). The row's label and description are the texts
// "<label>_label" and "<label>_desc".
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import { settingsSchema, type SettingKey } from "@/shared/config/settings-schema.generated";
import { useConfigTextField, type TextSettingKey } from "@/shared/config/use-config-text-field";
import { Input, Select, Toggle } from "@/shared/ui/controls";
import { SettingsCardRow } from "@/shared/ui/settings-card";

type Schema = typeof settingsSchema;
/** The keys the settings page shows as plain rows. */
export type RowKey = { [K in SettingKey]: Schema[K] extends { row: object } ? K : never }[SettingKey];

interface RowSpec {
  label: string;
  options?: Readonly<Record<string, string>>;
  optionLabel?: string;
  placeholder?: string;
  placeholderKey?: string;
  clearable?: boolean;
}

interface Entry {
  type: string;
  choices?: readonly (string | number)[];
  secret: boolean;
  row: RowSpec;
}

function TextControl(props: { settingKey: TextSettingKey; entry: Entry; disabled?: boolean }) {
  const { settingKey, entry, disabled } = props;
  const { t } = useTranslation();
  const field = useConfigTextField(settingKey);
  const { placeholder, placeholderKey, clearable } = entry.row;
  return (
    <Input
      type={entry.secret ? "password" : "text"}
      autoComplete="off"
      spellCheck={false}
      allowClear={clearable}
      data-setting={settingKey}
      placeholder={placeholderKey ? t(placeholderKey) : placeholder}
      disabled={disabled}
      value={field.value}
      onChange={(event) => field.onChange(event.target.value)}
      onFocus={field.onFocus}
      onBlur={field.onBlur}
    />
  );
}

function ChoiceControl({ settingKey, entry, disabled }: { settingKey: RowKey; entry: Entry; disabled?: boolean }) {
  const { t } = useTranslation();
  const [value, setValue] = useSetting(settingKey);
  const set = setValue as (next: unknown) => void;
  const { options, optionLabel } = entry.row;
  const label = (choice: string | number) =>
    optionLabel ? t(optionLabel, { count: Number(choice) }) : t(options?.[String(choice)] ?? String(choice));
  if (entry.type === "boolean" && !options)
    return <Toggle checked={value === true} disabled={disabled} onChange={set} />;
  if (entry.type === "boolean") {
    return (
      <Select
        disabled={disabled}
        value={value === true ? "true" : "false"}
        options={["false", "true"].map((choice) => ({ value: choice, label: label(choice) }))}
        onChange={(next) => set(next === "true")}
      />
    );
  }
  const choices = entry.choices ?? [];
  return (
    <Select
      disabled={disabled}
      value={(entry.type === "integer" ? Number(value) : value) as string | number}
      options={choices.map((choice) => ({ value: choice, label: label(choice) }))}
      onChange={set}
    />
  );
}

export function SettingRow({ settingKey, disabled }: { settingKey: RowKey; disabled?: boolean }) {
  const { t } = useTranslation();
  const entry = settingsSchema[settingKey] as unknown as Entry;
  return (
    <SettingsCardRow
      label={t(`${entry.row.label}_label`)}
      description={t(`${entry.row.label}_desc`)}
      control={
        entry.type === "text" ? (
          <TextControl settingKey={settingKey as TextSettingKey} entry={entry} disabled={disabled} />
        ) : (
          <ChoiceControl settingKey={settingKey} entry={entry} disabled={disabled} />
        )
      }
    />
  );
}
