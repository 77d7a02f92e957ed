// A keycap with the shell's hint after its label ("Sidebar Ctrl+\").
import type { ReactNode } from "react";
import { ActionKey, type ActionKeyProps } from "../../controls";

export function Key(props: Omit<ActionKeyProps, "label"> & { label: ReactNode; hint?: string }) {
  const { hint, label, ...rest } = props;
  return (
    <ActionKey
      {...rest}
      label={
        hint === undefined ? (
          label
        ) : (
          <>
            {label} <span className="shell-key-hint">{hint}</span>
          </>
        )
      }
    />
  );
}
