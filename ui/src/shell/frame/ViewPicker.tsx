// The "View" picker: the list is the only view there is; "Canvas" is shown, disabled, and the
// choice changes nothing.
import { Picker, type PickerGroup } from "../../controls";

const GROUPS: PickerGroup[] = [
  {
    options: [
      { value: "list", label: "List" },
      { value: "canvas", label: "Canvas", disabled: true },
    ],
  },
];

export function ViewPicker() {
  return <Picker label="View" value="list" groups={GROUPS} noAll onChange={() => {}} />;
}
