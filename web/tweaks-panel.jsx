// Tweaks panel: a floating panel through which a prototyping host (a parent window showing this
// page in a frame) adjusts the page's tweakable values live and writes them back into the page.
//
// Protocol with the host, over window.postMessage:
//   page -> host  __edit_mode_available               once the panel shell listens for messages
//   host -> page  __activate_edit_mode                 open the panel
//   host -> page  __deactivate_edit_mode               close the panel
//   page -> host  __edit_mode_dismissed                the user closed the panel
//   page -> host  __edit_mode_set_keys { edits }       tweak values changed
//
// A top-level page is its own parent: inside the plug-in the page only ever hears its own
// messages, which it ignores, so the panel never opens there.

(function () {
  const { useState, useRef, useEffect, useLayoutEffect, useCallback } = React;

  const EDGE = 16;

  const __TWEAKS_STYLE = `
.twk-panel {
  position: fixed;
  right: 16px;
  bottom: 16px;
  z-index: 2147483646;
  width: 280px;
  max-height: calc(100vh - 32px);
  display: flex;
  flex-direction: column;
  box-sizing: border-box;
  background: rgba(250, 249, 247, .78);
  -webkit-backdrop-filter: blur(24px) saturate(160%);
  backdrop-filter: blur(24px) saturate(160%);
  color: #29261b;
  border: .5px solid #fff;
  border-radius: 14px;
  box-shadow: 0 12px 40px rgba(0, 0, 0, .28), 0 1px 3px rgba(0, 0, 0, .12);
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, Roboto, "Helvetica Neue", Arial, sans-serif;
  font-size: 11.5px;
  line-height: 1.35;
  text-align: left;
  overflow: hidden;
  -webkit-user-select: none;
  user-select: none;
}
.twk-panel *, .twk-panel *::before, .twk-panel *::after { box-sizing: border-box; }
.twk-hd {
  display: flex;
  align-items: center;
  justify-content: space-between;
  flex-shrink: 0;
  padding: 10px 8px 8px 14px;
  cursor: move;
}
.twk-title { font-size: 12px; font-weight: 700; letter-spacing: .01em; }
.twk-x {
  width: 22px;
  height: 22px;
  border: none;
  border-radius: 6px;
  background: transparent;
  color: rgba(41, 38, 27, .55);
  font: inherit;
  font-size: 12px;
  line-height: 22px;
  text-align: center;
  cursor: pointer;
}
.twk-x:hover { background: rgba(41, 38, 27, .08); color: #29261b; }
.twk-body {
  display: flex;
  flex-direction: column;
  gap: 10px;
  padding: 2px 14px 14px;
  overflow-y: auto;
}
.twk-sect {
  font-size: 10px;
  font-weight: 600;
  letter-spacing: .06em;
  text-transform: uppercase;
  color: rgba(41, 38, 27, .5);
}
.twk-sect:not(:first-child) { margin-top: 10px; }
.twk-row { display: flex; flex-direction: column; gap: 5px; }
.twk-row-inline { flex-direction: row; align-items: center; justify-content: space-between; gap: 10px; }
.twk-lbl { display: flex; align-items: baseline; justify-content: space-between; gap: 8px; }
.twk-val { color: rgba(41, 38, 27, .6); font-variant-numeric: tabular-nums; }
.twk-slider {
  -webkit-appearance: none;
  appearance: none;
  width: 100%;
  height: 4px;
  margin: 6px 0;
  border-radius: 2px;
  background: rgba(41, 38, 27, .16);
  outline: none;
}
.twk-slider::-webkit-slider-thumb {
  -webkit-appearance: none;
  appearance: none;
  width: 14px;
  height: 14px;
  border-radius: 50%;
  background: #fff;
  border: .5px solid rgba(0, 0, 0, .2);
  box-shadow: 0 1px 3px rgba(0, 0, 0, .3);
  cursor: pointer;
}
.twk-slider::-moz-range-thumb {
  width: 14px;
  height: 14px;
  border-radius: 50%;
  background: #fff;
  border: .5px solid rgba(0, 0, 0, .2);
  box-shadow: 0 1px 3px rgba(0, 0, 0, .3);
  cursor: pointer;
}
.twk-switch {
  position: relative;
  flex-shrink: 0;
  width: 30px;
  height: 18px;
  padding: 0;
  border: none;
  border-radius: 9px;
  background: rgba(41, 38, 27, .2);
  cursor: pointer;
  transition: background .15s ease;
}
.twk-switch[aria-checked="true"] { background: #34c759; }
.twk-switch-knob {
  position: absolute;
  top: 2px;
  left: 2px;
  width: 14px;
  height: 14px;
  border-radius: 50%;
  background: #fff;
  box-shadow: 0 1px 2px rgba(0, 0, 0, .3);
  transition: left .15s ease;
}
.twk-switch[aria-checked="true"] .twk-switch-knob { left: 14px; }
.twk-seg {
  position: relative;
  display: flex;
  padding: 2px;
  border-radius: 7px;
  background: rgba(41, 38, 27, .09);
  cursor: pointer;
  touch-action: none;
}
.twk-seg-opt {
  flex: 1 1 0;
  min-width: 0;
  padding: 3px 4px;
  border-radius: 5px;
  text-align: center;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
}
.twk-seg-opt[aria-checked="true"] { background: #fff; box-shadow: 0 1px 2px rgba(0, 0, 0, .16); font-weight: 600; }
.twk-field {
  width: 100%;
  padding: 4px 7px;
  border: .5px solid rgba(41, 38, 27, .2);
  border-radius: 6px;
  background: rgba(255, 255, 255, .7);
  color: inherit;
  font: inherit;
  outline: none;
  -webkit-user-select: text;
  user-select: text;
}
.twk-field:focus { border-color: rgba(0, 122, 255, .6); box-shadow: 0 0 0 2px rgba(0, 122, 255, .18); }
.twk-num { display: flex; align-items: center; gap: 6px; }
.twk-num .twk-field { flex: 1; text-align: right; font-variant-numeric: tabular-nums; }
.twk-drag { cursor: ew-resize; }
.twk-unit { color: rgba(41, 38, 27, .6); }
.twk-color {
  width: 40px;
  height: 22px;
  padding: 0;
  border: .5px solid rgba(41, 38, 27, .25);
  border-radius: 5px;
  background: none;
  cursor: pointer;
}
.twk-btn {
  padding: 6px 10px;
  border: none;
  border-radius: 7px;
  background: #29261b;
  color: #fff;
  font: inherit;
  font-weight: 600;
  cursor: pointer;
}
.twk-btn:hover { background: #3b3726; }
.twk-btn.secondary { background: rgba(41, 38, 27, .08); color: #29261b; }
.twk-btn.secondary:hover { background: rgba(41, 38, 27, .14); }
`;

  function postToHost(message) {
    try {
      window.parent.postMessage(message, '*');
    } catch (e) {
      // No host to talk to.
    }
  }

  function useTweaks(defaults) {
    const [values, setValues] = useState(defaults);
    const setTweak = useCallback((nameOrEdits, value) => {
      const edits = nameOrEdits !== null && typeof nameOrEdits === 'object'
        ? nameOrEdits
        : { [nameOrEdits]: value };
      setValues((prev) => ({ ...prev, ...edits }));
      postToHost({ type: '__edit_mode_set_keys', edits });
    }, []);
    return [values, setTweak];
  }

  function viewSize() {
    const de = document.documentElement;
    return {
      width: de.clientWidth || window.innerWidth,
      height: de.clientHeight || window.innerHeight,
    };
  }

  function TweaksPanel({ title = 'Tweaks', children }) {
    const [open, setOpen] = useState(false);
    const panelRef = useRef(null);
    // Kept outside the render state and written straight into the style: dragging re-renders nothing.
    const offset = useRef({ right: EDGE, bottom: EDGE });

    const place = useCallback(() => {
      const el = panelRef.current;
      if (!el) return;
      const view = viewSize();
      const maxRight = Math.max(EDGE, view.width - el.offsetWidth - EDGE);
      const maxBottom = Math.max(EDGE, view.height - el.offsetHeight - EDGE);
      const o = offset.current;
      o.right = Math.min(maxRight, Math.max(EDGE, o.right));
      o.bottom = Math.min(maxBottom, Math.max(EDGE, o.bottom));
      el.style.right = o.right + 'px';
      el.style.bottom = o.bottom + 'px';
    }, []);

    // Listen before announcing ourselves: an activation sent before the listener existed would be lost.
    useEffect(() => {
      const onMessage = (e) => {
        const data = e.data;
        if (!data || typeof data !== 'object') return;
        if (data.type === '__activate_edit_mode') setOpen(true);
        else if (data.type === '__deactivate_edit_mode') setOpen(false);
      };
      window.addEventListener('message', onMessage);
      postToHost({ type: '__edit_mode_available' });
      return () => window.removeEventListener('message', onMessage);
    }, []);

    useLayoutEffect(() => {
      if (!open) return undefined;
      place();
      if (typeof ResizeObserver === 'function') {
        const observer = new ResizeObserver(() => place());
        observer.observe(document.documentElement);
        return () => observer.disconnect();
      }
      window.addEventListener('resize', place);
      return () => window.removeEventListener('resize', place);
    }, [open, place]);

    const onHeaderMouseDown = (e) => {
      if (e.target.closest && e.target.closest('.twk-x')) return;
      const el = panelRef.current;
      if (!el) return;
      e.preventDefault();
      const rect = el.getBoundingClientRect();
      const view = viewSize();
      const start = { x: e.clientX, y: e.clientY, right: view.width - rect.right, bottom: view.height - rect.bottom };
      const move = (ev) => {
        offset.current.right = start.right - (ev.clientX - start.x);
        offset.current.bottom = start.bottom - (ev.clientY - start.y);
        place();
      };
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    };

    const dismiss = () => {
      setOpen(false);
      postToHost({ type: '__edit_mode_dismissed' });
    };

    if (!open) return null;
    return (
      <div
        ref={panelRef}
        className="twk-panel"
        role="dialog"
        aria-label={title}
        style={{ right: offset.current.right, bottom: offset.current.bottom }}
      >
        <style>{__TWEAKS_STYLE}</style>
        <div className="twk-hd" onMouseDown={onHeaderMouseDown}>
          <span className="twk-title">{title}</span>
          <button type="button" className="twk-x" aria-label="Close tweaks" onClick={dismiss}>✕</button>
        </div>
        <div className="twk-body">{children}</div>
      </div>
    );
  }

  function TweakSection({ label, children }) {
    return (
      <>
        <div className="twk-sect">{label}</div>
        {children}
      </>
    );
  }

  function TweakRow({ label, value, children, inline = false }) {
    return (
      <div className={inline ? 'twk-row twk-row-inline' : 'twk-row'}>
        <div className="twk-lbl">
          <span>{label}</span>
          {value !== undefined && value !== null && <span className="twk-val">{value}</span>}
        </div>
        {children}
      </div>
    );
  }

  function TweakSlider({ label, value, min = 0, max = 100, step = 1, unit = '', onChange }) {
    return (
      <TweakRow label={label} value={`${value}${unit}`}>
        <input
          type="range"
          className="twk-slider"
          aria-label={label}
          min={min}
          max={max}
          step={step}
          value={value}
          onChange={(e) => onChange && onChange(Number(e.target.value))}
        />
      </TweakRow>
    );
  }

  function TweakToggle({ label, value, onChange }) {
    return (
      <TweakRow label={label} inline>
        <button
          type="button"
          role="switch"
          aria-label={label}
          aria-checked={value ? 'true' : 'false'}
          className="twk-switch"
          onClick={() => onChange && onChange(!value)}
        >
          <span className="twk-switch-knob" />
        </button>
      </TweakRow>
    );
  }

  // Options are plain values, [value, label] pairs or { value, label } objects.
  function normaliseOptions(options) {
    return (options || []).map((o) => {
      if (Array.isArray(o)) return { value: o[0], label: String(o.length > 1 ? o[1] : o[0]) };
      if (o !== null && typeof o === 'object') return { value: o.value, label: String(o.label !== undefined ? o.label : o.value) };
      return { value: o, label: String(o) };
    });
  }

  function TweakRadio({ label, value, options, onChange }) {
    const opts = normaliseOptions(options);
    const trackRef = useRef(null);
    const latest = useRef({});
    latest.current = { value, opts, onChange };

    const pick = (clientX) => {
      const el = trackRef.current;
      const { value: current, opts: list, onChange: report } = latest.current;
      if (!el || list.length === 0) return;
      const rect = el.getBoundingClientRect();
      const raw = Math.floor(((clientX - rect.left - 2) / (rect.width - 4)) * list.length);
      const index = Math.min(list.length - 1, Math.max(0, raw));
      if (list[index].value !== current && report) report(list[index].value);
    };

    const onPointerDown = (e) => {
      e.preventDefault();
      pick(e.clientX);
      const move = (ev) => pick(ev.clientX);
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
    };

    return (
      <TweakRow label={label}>
        <div ref={trackRef} className="twk-seg" role="radiogroup" aria-label={label} onPointerDown={onPointerDown}>
          {opts.map((o, i) => (
            <div key={i} className="twk-seg-opt" role="radio" aria-checked={o.value === value ? 'true' : 'false'}>
              {o.label}
            </div>
          ))}
        </div>
      </TweakRow>
    );
  }

  function TweakSelect({ label, value, options, onChange }) {
    const opts = normaliseOptions(options);
    const selected = opts.findIndex((o) => o.value === value);
    return (
      <TweakRow label={label}>
        <select
          className="twk-field"
          aria-label={label}
          value={selected >= 0 ? String(selected) : ''}
          onChange={(e) => {
            const o = opts[Number(e.target.value)];
            if (o && onChange) onChange(o.value);
          }}
        >
          {selected < 0 && <option value="" disabled />}
          {opts.map((o, i) => (
            <option key={i} value={String(i)}>{o.label}</option>
          ))}
        </select>
      </TweakRow>
    );
  }

  function TweakText({ label, value, placeholder, onChange }) {
    return (
      <TweakRow label={label}>
        <input
          type="text"
          className="twk-field"
          aria-label={label}
          value={value === undefined || value === null ? '' : value}
          placeholder={placeholder}
          onChange={(e) => onChange && onChange(e.target.value)}
        />
      </TweakRow>
    );
  }

  function decimalsOf(step) {
    const text = String(step);
    const e = text.indexOf('e-');
    if (e >= 0) return Number(text.slice(e + 2));
    const dot = text.indexOf('.');
    return dot >= 0 ? text.length - dot - 1 : 0;
  }

  function clampTo(v, min, max) {
    let out = v;
    if (typeof min === 'number') out = Math.max(min, out);
    if (typeof max === 'number') out = Math.min(max, out);
    return out;
  }

  function TweakNumber({ label, value, min, max, step = 1, unit, onChange }) {
    const latest = useRef({});
    latest.current = { onChange };

    const onLabelMouseDown = (e) => {
      e.preventDefault();
      const startX = e.clientX;
      const startValue = Number(value) || 0;
      const decimals = decimalsOf(step);
      const move = (ev) => {
        let v = startValue + (ev.clientX - startX) * step;
        v = Math.round(v / step) * step;
        v = Number(v.toFixed(decimals));
        v = clampTo(v, min, max);
        if (latest.current.onChange) latest.current.onChange(v);
      };
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    };

    return (
      <div className="twk-row">
        <div className="twk-num">
          <span className="twk-drag" onMouseDown={onLabelMouseDown}>{label}</span>
          <input
            type="number"
            className="twk-field"
            aria-label={label}
            value={value}
            min={min}
            max={max}
            step={step}
            onChange={(e) => {
              const v = Number(e.target.value);
              if (e.target.value !== '' && Number.isFinite(v) && onChange) onChange(clampTo(v, min, max));
            }}
          />
          {unit ? <span className="twk-unit">{unit}</span> : null}
        </div>
      </div>
    );
  }

  function TweakColor({ label, value, onChange }) {
    return (
      <TweakRow label={label} inline>
        <input
          type="color"
          className="twk-color"
          aria-label={label}
          value={value}
          onChange={(e) => onChange && onChange(e.target.value)}
        />
      </TweakRow>
    );
  }

  function TweakButton({ label, onClick, secondary = false }) {
    return (
      <button type="button" className={secondary ? 'twk-btn secondary' : 'twk-btn'} onClick={onClick}>
        {label}
      </button>
    );
  }

  Object.assign(window, {
    __TWEAKS_STYLE,
    useTweaks,
    TweaksPanel,
    TweakSection,
    TweakRow,
    TweakSlider,
    TweakToggle,
    TweakRadio,
    TweakSelect,
    TweakText,
    TweakNumber,
    TweakColor,
    TweakButton,
  });
})();
