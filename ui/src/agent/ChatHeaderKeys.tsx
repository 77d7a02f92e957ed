// The chat's keys in the page header, once the agent is ready: a picker for each of the options
// "mode", "model" and "effort" it offers, the "FAST" switch and "NEW CHAT".
import { useSyncExternalStore } from "react";
import { ActionKey, Picker, type PickerOption } from "../controls";
import { the_chat } from "./chat";
import type { ChatSession } from "./session";
import type { Setting } from "./settings";

const PICKED = ["mode", "model", "effort"];

// Modes that let the agent act without asking carry a warning light.
const MODE_LEDS: Record<string, string> = { auto: "var(--warn)", bypassPermissions: "#ff4b3a" };

function choices(setting: Setting): PickerOption[] {
  return setting.options.map((o) => {
    const led = setting.id === "mode" && Object.hasOwn(MODE_LEDS, o.value) ? MODE_LEDS[o.value] : undefined;
    return led === undefined ? { value: o.value, label: o.name } : { value: o.value, label: o.name, led };
  });
}

export function ChatHeaderKeys({ session = the_chat() }: { session?: ChatSession }) {
  const state = useSyncExternalStore(session.store.subscribe, session.store.get);
  if (state.status !== "ready") return null;
  const fast = state.settings.find((s) => s.id === "fast");
  return (
    <div className="chat-header-keys">
      {PICKED.map((id) => {
        const setting = state.settings.find((s) => s.id === id);
        if (setting === undefined) return null;
        return (
          <Picker
            key={id}
            className="chat-picker"
            label={setting.name.toUpperCase()}
            value={setting.currentValue}
            groups={[{ options: choices(setting) }]}
            noAll
            onChange={(value) => void session.set_option(id, value)}
          />
        );
      })}
      {fast !== undefined && (
        <ActionKey
          label="FAST"
          on={fast.currentValue === "on"}
          aria-pressed={fast.currentValue === "on"}
          disabled={state.running}
          onClick={() => void session.set_option("fast", fast.currentValue === "on" ? "off" : "on")}
        />
      )}
      <ActionKey label="NEW CHAT" disabled={state.running} onClick={() => void session.new_chat()} />
    </div>
  );
}
