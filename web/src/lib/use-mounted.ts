import { useEffect, useRef } from "react";

/**
 * A ref that is true while the component is mounted, so that an answer
 * arriving after an unmount changes no state and shows no toast.
 */
export function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
