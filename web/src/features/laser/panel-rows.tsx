// The rows of the laser settings panel.
import { useRef, useState } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Slider from "@mui/material/Slider";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";

/**
 * A field entry as a setpoint: the whole entry is one whole number (blanks
 * around it allowed) within min..max; anything else is null. Never a part of
 * the entry: "150" typed into a 0..100 field is refused, not read as 15.
 */
export function readSetpoint(text: string, min: number, max: number): number | null {
  const m = /^\s*(\d+)\s*$/.exec(text);
  if (!m) return null;
  const n = Number(m[1]);
  return n >= min && n <= max ? n : null;
}

function Choice({
  options,
  value,
  onPick,
  colour,
  disabled,
  testId,
}: {
  options: [string, string];
  value: 0 | 1;
  onPick(index: 0 | 1): void;
  colour: string;
  disabled?: boolean;
  testId: string;
}) {
  return (
    <ToggleButtonGroup
      exclusive
      size="small"
      value={value}
      disabled={disabled}
      data-testid={testId}
      onChange={(_, v: 0 | 1 | null) => {
        if (v !== null && v !== value) onPick(v);
      }}
    >
      {options.map((label, i) => (
        <ToggleButton
          key={label}
          value={i}
          sx={{
            px: 1,
            py: 0.25,
            fontSize: 11,
            fontWeight: 700,
            "&.Mui-selected, &.Mui-selected:hover": { background: colour, color: "#fff" },
          }}
        >
          {label}
        </ToggleButton>
      ))}
    </ToggleButtonGroup>
  );
}

/** A labelled row with a two-sided choice; `on` selects the second side. */
function ChoiceRow({
  label,
  options,
  on,
  onToggle,
  color,
  disabled,
  testId,
}: {
  label: string;
  options: [string, string];
  on: boolean;
  onToggle(on: boolean): void;
  color: string;
  disabled?: boolean;
  testId: string;
}) {
  return (
    <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", py: 0.5 }}>
      <Typography sx={{ fontSize: 13, fontWeight: 600, color }}>{label}</Typography>
      <Choice testId={testId} options={options} value={on ? 1 : 0} onPick={(i) => onToggle(i === 1)} colour={color} disabled={disabled} />
    </Box>
  );
}

export interface ModeToggleRowProps {
  label: string;
  isInt: boolean;
  onToggle(isInt: boolean): void;
  color: string;
  disabled?: boolean;
}

/** EXT/INT of one inside-control switch. */
export function ModeToggleRow({ label, isInt, onToggle, color, disabled }: ModeToggleRowProps) {
  return <ChoiceRow testId={`mode-${label}`} label={label} options={["EXT", "INT"]} on={isInt} onToggle={onToggle} color={color} disabled={disabled} />;
}

export interface OnOffToggleRowProps {
  label: string;
  active: boolean;
  onToggle(active: boolean): void;
  color: string;
  disabled?: boolean;
}

/** OFF/ON of one external-configuration flag. */
export function OnOffToggleRow({ label, active, onToggle, color, disabled }: OnOffToggleRowProps) {
  return <ChoiceRow testId={`onoff-${label}`} label={label} options={["OFF", "ON"]} on={active} onToggle={onToggle} color={color} disabled={disabled} />;
}

export interface ParameterRowProps {
  label: string;
  value: number;
  unit: string;
  min: number;
  max: number;
  isInt: boolean;
  onModeToggle?: (isInt: boolean) => void;
  modeDisabled?: boolean;
  onChange(value: number): void;
  onApply(): void;
  color: string;
  liveValue?: number | null;
}

export function ParameterRow({ label, value, unit, min, max, isInt, onModeToggle, modeDisabled, onChange, onApply, color, liveValue }: ParameterRowProps) {
  // The text being typed, null while the field is not being edited: the
  // field then shows the setpoint.
  const [draft, setDraft] = useState<string | null>(null);
  // The setpoint when the edit began; a refused entry puts it back.
  const before = useRef(value);
  const refused = draft !== null && readSetpoint(draft, min, max) === null;
  const highlighted = isInt && !refused && liveValue !== undefined && liveValue !== null && value !== liveValue;
  const locked = !isInt;

  return (
    <Box data-testid={`param-${label}`} data-int={isInt ? "true" : "false"} sx={{ py: 1 }}>
      <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", mb: 0.5 }}>
        <Typography sx={{ fontSize: 13, fontWeight: 600, color }}>{label}</Typography>
        {onModeToggle && (
          <Choice testId={`mode-${label}`} options={["EXT", "INT"]} value={isInt ? 1 : 0} onPick={(i) => onModeToggle(i === 1)} colour={color} disabled={modeDisabled} />
        )}
      </Box>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, opacity: locked ? 0.35 : 1, pointerEvents: locked ? "none" : undefined }}>
        <Slider
          size="small"
          step={1}
          min={min}
          max={max}
          value={Math.min(max, Math.max(min, value))}
          disabled={locked}
          onChange={(_, v) => onChange(v as number)}
          sx={{ color, flex: 1 }}
          slotProps={{ input: { "aria-label": `${label} kaydırıcı` } }}
        />
        <TextField
          size="small"
          value={draft ?? String(value)}
          disabled={locked}
          error={refused}
          onFocus={() => {
            before.current = value;
          }}
          onChange={(e) => {
            const text = e.target.value;
            if (draft === null) before.current = value;
            setDraft(text);
            const n = readSetpoint(text, min, max);
            onChange(n ?? before.current);
          }}
          onBlur={() => setDraft(null)}
          slotProps={{
            htmlInput: { "aria-label": label, inputMode: "numeric", style: { width: 44, padding: "4px 6px", fontSize: 13 } },
            input: { endAdornment: <Typography sx={{ fontSize: 11, ml: 0.5 }}>{unit}</Typography> },
          }}
        />
        <Button
          size="small"
          disabled={locked || refused}
          variant={highlighted ? "contained" : "outlined"}
          data-highlighted={highlighted ? "true" : "false"}
          onClick={onApply}
          sx={{
            minWidth: 44,
            px: 1,
            ...(highlighted
              ? { background: color, color: "#fff", animation: "pulse 1.5s infinite", "&:hover": { background: color } }
              : { borderColor: color, color }),
          }}
        >
          SET
        </Button>
      </Box>
    </Box>
  );
}
