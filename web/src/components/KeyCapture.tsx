import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Keyboard } from '../icons/ui';
import { Btn, cx } from './ui';

/**
 * A control that records one key press while it is in recording mode. Outside that
 * mode keys act normally, so Tab still leaves the control. It is named by its field's
 * label (id `${id}-label`) followed by what it shows, so the spoken name contains the
 * visible words.
 */
export function KeyCapture({
  id,
  display,
  placeholder,
  recordingText,
  capture,
  onClear,
  onRecordingChange,
}: {
  id: string;
  display: string;
  placeholder: string;
  recordingText: string;
  capture: (e: KeyboardEvent) => boolean;
  onClear: () => void;
  onRecordingChange?: (recording: boolean) => void;
}) {
  const [recording, setRecordingState] = useState(false);
  const ref = useRef<HTMLButtonElement>(null);
  const setRecording = (r: boolean) => {
    setRecordingState(r);
    onRecordingChange?.(r);
  };
  useEffect(() => () => onRecordingChange?.(false), []); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className="flex gap-2">
      <button
        ref={ref}
        id={id}
        type="button"
        aria-labelledby={`${id}-label ${id}-value`}
        data-recording={recording || undefined}
        onClick={() => setRecording(!recording)}
        onBlur={() => recording && setRecording(false)}
        onKeyDown={(e) => {
          if (!recording) return;
          e.preventDefault();
          e.stopPropagation();
          if (capture(e)) setRecording(false);
        }}
        className={cx(
          'flex h-9 min-w-0 flex-1 items-center gap-2 rounded-lg border px-3 text-left text-sm transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-indigo-500/40',
          recording
            ? 'border-indigo-500 bg-indigo-50 text-indigo-700 ring-2 ring-indigo-500/30 dark:bg-indigo-950/50 dark:text-indigo-300'
            : 'border-zinc-300 bg-white text-zinc-900 dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100',
        )}
      >
        <Keyboard className="h-4 w-4 shrink-0 opacity-60" />
        <span id={`${id}-value`} className={cx('truncate', !recording && !display && 'text-zinc-500 dark:text-zinc-400')}>
          {recording ? recordingText : display || placeholder}
        </span>
      </button>
      <Btn variant="ghost" onClick={onClear} disabled={!display}>
        クリア
      </Btn>
    </div>
  );
}
