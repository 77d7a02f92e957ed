// The agent's configuration options as the chat shows them: one flat list of values per option,
// booleans as "on" and "off", every value named.

export interface SettingValue {
  value: string;
  name: string;
  description?: string;
}

export interface Setting {
  id: string;
  name: string;
  currentValue: string;
  options: SettingValue[];
}

const is_object = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

const as_value = (v: unknown): string | null => {
  if (typeof v === "boolean") return v ? "on" : "off";
  if (typeof v === "string") return v;
  return null;
};

// A value, or a group of values ({name, options}) flattened in place.
function values_of(list: unknown): SettingValue[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((item): SettingValue[] => {
    if (!is_object(item)) return [];
    if (Array.isArray(item.options)) return values_of(item.options);
    const value = as_value(item.value);
    if (value === null) return [];
    const name = typeof item.name === "string" ? item.name : value;
    return typeof item.description === "string"
      ? [{ value, name, description: item.description }]
      : [{ value, name }];
  });
}

const ON_OFF: SettingValue[] = [
  { value: "on", name: "on" },
  { value: "off", name: "off" },
];

// The agent's "configOptions"; entries that are not options are left out.
export function normalise_settings(config: unknown): Setting[] {
  if (!Array.isArray(config)) return [];
  return config.flatMap((item): Setting[] => {
    if (!is_object(item) || typeof item.id !== "string") return [];
    const boolean = typeof item.currentValue === "boolean" || item.type === "boolean";
    let options = values_of(item.options);
    // A switch comes without a list of values; its two are implied.
    if (options.length === 0 && boolean) options = ON_OFF;
    return [
      {
        id: item.id,
        name: typeof item.name === "string" ? item.name : item.id,
        currentValue: as_value(item.currentValue) ?? "",
        options,
      },
    ];
  });
}

// Whether setting `id` to `value` would change something the session offers.
export function applicable(settings: readonly Setting[], id: string, value: string): boolean {
  const setting = settings.find((s) => s.id === id);
  return (
    setting !== undefined &&
    setting.currentValue !== value &&
    setting.options.some((o) => o.value === value)
  );
}
