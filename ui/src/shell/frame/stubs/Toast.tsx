// Stand-in for the toast: one at a time, errors a while longer.
import { useEffect } from "react";
import { usePage } from "../../page";

export function Toast() {
  const { state, page } = usePage();
  const toast = state.toast;
  useEffect(() => {
    if (toast === null) return;
    const timer = setTimeout(() => page.dismiss_toast(toast.seq), toast.error ? 4500 : 2600);
    return () => clearTimeout(timer);
  }, [toast, page]);
  if (toast === null) return null;
  return (
    <div role="status" className={`stub-toast${toast.error ? " error" : ""}`}>
      {toast.text}
    </div>
  );
}
