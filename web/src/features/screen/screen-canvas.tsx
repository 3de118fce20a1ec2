// The canvas the controller's screen is painted into, and the operator's
// mouse, touch, wheel and keyboard turned into input in device pixels.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import Box from "@mui/material/Box";
import GlobalStyles from "@mui/material/GlobalStyles";
import type { DeviceInfo } from "./plugin-commands";
import { HID_REPORT_KEYS, hidModifierBits, hidUsageByCode } from "./hid-keys";

export const TOUCH_DOWN = 0;
export const TOUCH_UP = 1;
export const TOUCH_MOVE = 2;
const MOVE_INTERVAL_MS = 16;
const SCROLL_INTERVAL_MS = 80;
const WHEEL_STEP = 200;
const RIPPLE_MS = 400;
const RIPPLE_SIZE = 30;

export interface ScreenCanvasProps {
  canvasRef: RefObject<HTMLCanvasElement | null>;
  deviceInfo: Pick<DeviceInfo, "width" | "height"> | null;
  onTouch(action: number, x: number, y: number): void;
  onHidKey(modifier: number, keycodes: number[]): void;
  onScroll(x: number, y: number, hscroll: number, vscroll: number): void;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Client position to device pixels, rounded halves up and not clamped. */
export function mapToDevice(
  cx: number,
  cy: number,
  rect: { left: number; top: number; width: number; height: number } | null,
  deviceWidth: number,
  deviceHeight: number,
): [number, number] {
  if (!rect || rect.width <= 0 || rect.height <= 0) return [0, 0];
  return [Math.round(((cx - rect.left) * deviceWidth) / rect.width), Math.round(((cy - rect.top) * deviceHeight) / rect.height)];
}

export function ScreenCanvas({ canvasRef, deviceInfo, onTouch, onHidKey, onScroll }: ScreenCanvasProps) {
  const boxRef = useRef<HTMLDivElement | null>(null);
  const [fit, setFit] = useState<{ width: number; height: number } | null>(null);
  const [ripple, setRipple] = useState<{ x: number; y: number; seq: number } | null>(null);

  // Latest callbacks and sizes for the native listeners, which are added once.
  const latest = useRef({ deviceInfo, onTouch, onHidKey, onScroll });
  latest.current = { deviceInfo, onTouch, onHidKey, onScroll };
  const input = useRef({ pressed: false, lastSent: -Infinity, held: [] as string[], modifier: 0, rippleSeq: 0 }).current;

  const position = (cx: number, cy: number): [number, number] => {
    const canvas = canvasRef.current;
    if (!canvas) return [0, 0];
    const w = latest.current.deviceInfo?.width ?? canvas.width;
    const h = latest.current.deviceInfo?.height ?? canvas.height;
    return mapToDevice(cx, cy, canvas.getBoundingClientRect(), w, h);
  };
  const positionRef = useRef(position);
  positionRef.current = position;

  // The ripple goes after its animation; a newer press or the canvas going away ends its timer.
  useEffect(() => {
    if (!ripple) return;
    const timer = setTimeout(() => setRipple(null), RIPPLE_MS);
    return () => clearTimeout(timer);
  }, [ripple]);

  const aspect = deviceInfo && deviceInfo.width > 0 && deviceInfo.height > 0 ? deviceInfo.width / deviceInfo.height : null;

  // Scaled to fit the free space, keeping the device's aspect ratio.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box || aspect === null) return;
    const measure = () => {
      const { width, height } = box.getBoundingClientRect();
      if (width <= 0 || height <= 0) return;
      const w = Math.min(width, height * aspect);
      setFit({ width: Math.floor(w), height: Math.floor(w / aspect) });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [aspect]);

  // Wheel and touch listeners must not be passive: a tap sends one touch and
  // the page never scrolls under the operator's finger.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const due = (interval: number) => {
      const now = performance.now();
      if (now - input.lastSent < interval) return false;
      input.lastSent = now;
      return true;
    };
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      if (!due(SCROLL_INTERVAL_MS)) return;
      const [x, y] = positionRef.current(e.clientX, e.clientY);
      latest.current.onScroll(x, y, clamp(-e.deltaX / WHEEL_STEP, -1, 1), clamp(-e.deltaY / WHEEL_STEP, -1, 1));
    };
    const touchStart = (e: TouchEvent) => {
      e.preventDefault();
      const t = e.touches[0];
      if (!t) return;
      const [x, y] = positionRef.current(t.clientX, t.clientY);
      latest.current.onTouch(TOUCH_DOWN, x, y);
    };
    const touchMove = (e: TouchEvent) => {
      e.preventDefault();
      const t = e.touches[0];
      if (!t || !due(MOVE_INTERVAL_MS)) return;
      const [x, y] = positionRef.current(t.clientX, t.clientY);
      latest.current.onTouch(TOUCH_MOVE, x, y);
    };
    const touchEnd = (e: TouchEvent) => {
      e.preventDefault();
      const t = e.changedTouches[0];
      if (!t) return;
      const [x, y] = positionRef.current(t.clientX, t.clientY);
      latest.current.onTouch(TOUCH_UP, x, y);
    };
    const opts = { passive: false } as const;
    canvas.addEventListener("wheel", wheel, opts);
    canvas.addEventListener("touchstart", touchStart, opts);
    canvas.addEventListener("touchmove", touchMove, opts);
    canvas.addEventListener("touchend", touchEnd, opts);
    canvas.addEventListener("touchcancel", touchEnd, opts);
    return () => {
      canvas.removeEventListener("wheel", wheel);
      canvas.removeEventListener("touchstart", touchStart);
      canvas.removeEventListener("touchmove", touchMove);
      canvas.removeEventListener("touchend", touchEnd);
      canvas.removeEventListener("touchcancel", touchEnd);
    };
  }, [canvasRef, input]);

  const report = () =>
    latest.current.onHidKey(
      input.modifier,
      input.held.slice(0, HID_REPORT_KEYS).map((code) => hidUsageByCode[code]),
    );

  const onMouseDown = (e: React.MouseEvent<HTMLCanvasElement>) => {
    e.preventDefault();
    e.currentTarget.focus();
    input.pressed = true;
    const [x, y] = position(e.clientX, e.clientY);
    onTouch(TOUCH_DOWN, x, y);
    const parent = e.currentTarget.parentElement?.getBoundingClientRect();
    const seq = ++input.rippleSeq;
    setRipple({ x: e.clientX - (parent?.left ?? 0), y: e.clientY - (parent?.top ?? 0), seq });
  };
  const onMouseMove = (e: React.MouseEvent<HTMLCanvasElement>) => {
    if (!input.pressed) return;
    const now = performance.now();
    if (now - input.lastSent < MOVE_INTERVAL_MS) return;
    input.lastSent = now;
    const [x, y] = position(e.clientX, e.clientY);
    onTouch(TOUCH_MOVE, x, y);
  };
  const onRelease = (e: React.MouseEvent<HTMLCanvasElement>) => {
    if (!input.pressed) return;
    input.pressed = false;
    const [x, y] = position(e.clientX, e.clientY);
    onTouch(TOUCH_UP, x, y);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLCanvasElement>) => {
    e.preventDefault();
    const bit = hidModifierBits[e.code];
    if (bit !== undefined) {
      input.modifier |= bit;
    } else if (hidUsageByCode[e.code] !== undefined) {
      if (!input.held.includes(e.code)) input.held.push(e.code);
    } else {
      return;
    }
    report();
  };
  const onKeyUp = (e: React.KeyboardEvent<HTMLCanvasElement>) => {
    e.preventDefault();
    const bit = hidModifierBits[e.code];
    if (bit !== undefined) input.modifier &= ~bit;
    else input.held = input.held.filter((code) => code !== e.code);
    report();
  };
  const onBlur = () => {
    input.held = [];
    input.modifier = 0;
    report();
  };

  return (
    <Box
      ref={boxRef}
      data-testid="screen-area"
      sx={{
        flex: 1,
        alignSelf: "stretch",
        minWidth: 0,
        minHeight: 0,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        overflow: "hidden",
        background: "#0d0d1a",
      }}
    >
      <GlobalStyles
        styles={{
          "@keyframes ripple-fade": {
            from: { transform: "translate(-50%, -50%) scale(0.5)", opacity: 1 },
            to: { transform: "translate(-50%, -50%) scale(1.5)", opacity: 0 },
          },
        }}
      />
      <Box sx={{ position: "relative", display: "flex", lineHeight: 0 }}>
        <canvas
          ref={canvasRef}
          data-testid="screen-canvas"
          tabIndex={0}
          onMouseDown={onMouseDown}
          onMouseMove={onMouseMove}
          onMouseUp={onRelease}
          onMouseLeave={onRelease}
          onContextMenu={(e) => e.preventDefault()}
          onKeyDown={onKeyDown}
          onKeyUp={onKeyUp}
          onBlur={onBlur}
          style={{
            display: "block",
            width: fit ? `${fit.width}px` : undefined,
            height: fit ? `${fit.height}px` : undefined,
            outline: "2px solid #4a4a8a",
            borderRadius: 4,
            cursor: "default",
            touchAction: "none",
          }}
        />
        {ripple && (
          <Box
            key={ripple.seq}
            data-testid="screen-ripple"
            sx={{
              position: "absolute",
              left: ripple.x,
              top: ripple.y,
              width: RIPPLE_SIZE,
              height: RIPPLE_SIZE,
              borderRadius: "50%",
              border: "2px solid rgba(255, 255, 255, 0.8)",
              pointerEvents: "none",
              animation: `ripple-fade ${RIPPLE_MS}ms ease-out forwards`,
            }}
          />
        )}
      </Box>
    </Box>
  );
}
