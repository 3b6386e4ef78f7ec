/* The end-to-end tests' eyes and hands in GNOME Shell: org.gnome.Shell.Eval is off and the
 * screenshot service answers only allow-listed callers, so this extension of the tests' own serves
 * what they need on the session bus. It is enabled only in the tests' private sessions. */
const {Clutter, Gio, GLib, Meta, Shell} = imports.gi;
const Main = imports.ui.main;

const BUS_NAME = 'org.reminder.ShellProbe';
const PATH = '/org/reminder/ShellProbe';
const IFACE = `<node>
  <interface name="org.reminder.ShellProbe">
    <method name="Ready"><arg type="b" direction="out"/></method>
    <method name="Windows"><arg type="s" direction="out"/></method>
    <method name="Close"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <method name="Activate"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <method name="Keys"><arg type="as" direction="in"/></method>
    <method name="KeysAtFocus"><arg type="s" direction="in"/><arg type="as" direction="in"/></method>
    <method name="KeysAtFocusReport"><arg type="s" direction="out"/></method>
    <method name="TypeUntilShown"><arg type="s" direction="in"/><arg type="as" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="in"/></method>
    <method name="TypeUntilShownReport"><arg type="s" direction="out"/></method>
    <method name="HoldAtFocus"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="in"/></method>
    <method name="HoldReport"><arg type="s" direction="out"/></method>
    <method name="Release"><arg type="s" direction="in"/></method>
    <method name="Screenshot"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>`;

function describe(window, stack, focus) {
    const rect = window.get_frame_rect();
    const parent = window.get_transient_for();
    return {
        title: window.get_title() ?? '',
        wm_class: window.get_wm_class() ?? '',
        pid: window.get_pid(),
        client: window.get_client_type() === Meta.WindowClientType.WAYLAND ? 'wayland' : 'x11',
        transient_for: parent ? parent.get_title() ?? '' : null,
        type: typeName(window.get_window_type()),
        client_decorated: window.is_client_decorated(),
        minimized: window.minimized,
        showing: window.showing_on_its_workspace(),
        focus: window === focus,
        has_focus: window.has_focus(),
        rect: [rect.x, rect.y, rect.width, rect.height],
        stack: stack.indexOf(window),
    };
}

// Meta.WindowType's name for a value: "NORMAL", "DIALOG", "MODAL_DIALOG"...
function typeName(value) {
    return Object.keys(Meta.WindowType).find(name => Meta.WindowType[name] === value) ?? String(value);
}

function keyval(name) {
    const value = Clutter[`KEY_${name}`];
    if (value === undefined)
        throw new Error(`no key named ${name}`);
    return value;
}

class Probe {
    constructor() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._keyboard = Clutter.get_default_backend().get_default_seat()
            .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._armed = null;
        this._report = {};
        this._typing = null;
        this._typingReport = {};
        this._hold = null;
        this._holdReport = {};
        this._ready = false;
        this._created = new Map();  // window id -> monotonic µs at which the shell first saw it
        this._signals = [
            global.display.connect('window-created', (d, w) => this._created.set(w.get_id(), GLib.get_monotonic_time())),
            global.display.connect('notify::focus-window', () => this._focusChanged()),
        ];
        if (Main.layoutManager._startingUp)
            this._startup = Main.layoutManager.connect('startup-complete', () => this._toDesktop());
        else
            this._toDesktop();
        this._dbus.export(Gio.DBus.session, PATH);
        this._owner = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME, Gio.BusNameOwnerFlags.NONE, null, null);
    }

    destroy() {
        Gio.bus_unown_name(this._owner);
        this._dbus.unexport();
        this._signals.forEach(id => global.display.disconnect(id));
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        if (this._typing)
            GLib.source_remove(this._typing);
        if (this._hold)
            GLib.source_remove(this._hold);
        this._keyboard.run_dispose();
    }

    // The session starts in the overview, which takes the keyboard, and as root with a warning
    // banner over the windows: start on the bare desktop, as a user who has opened a program sees it.
    _toDesktop() {
        // After the other handlers of startup-complete, one of which puts up the banner.
        GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            Main.overview.hide();
            Main.messageTray.getSources().forEach(source => source.destroy());
            this._ready = true;
            return GLib.SOURCE_REMOVE;
        });
    }

    _windows() {
        return global.get_window_actors().map(a => a.meta_window)
            .filter(w => !w.is_override_redirect() && w.get_window_type() !== Meta.WindowType.DESKTOP);
    }

    _find(title) {
        return this._windows().filter(w => w.get_title() === title).pop() ?? null;
    }

    _type(names) {
        for (const name of names) {
            const value = keyval(name);
            this._keyboard.notify_keyval(GLib.get_monotonic_time(), value, Clutter.KeyState.PRESSED);
            this._keyboard.notify_keyval(GLib.get_monotonic_time(), value, Clutter.KeyState.RELEASED);
        }
    }

    _focusChanged() {
        const focus = global.display.focus_window;
        if (!this._armed || !focus || focus.get_title() !== this._armed.title)
            return;
        const {names} = this._armed;
        this._armed = null;
        const now = GLib.get_monotonic_time();
        const created = this._created.get(focus.get_id());
        this._type(names);
        this._report = {sent: names, after_ms: created === undefined ? null : (now - created) / 1000};
    }

    Ready() {
        return this._ready && !Main.overview.visible;
    }

    Windows() {
        const windows = this._windows();
        const stack = global.display.sort_windows_by_stacking(windows);
        const focus = global.display.focus_window;
        return JSON.stringify(windows.map(w => describe(w, stack, focus)));
    }

    Close(title) {
        const window = this._find(title);
        // What the title bar's close button and Alt+F4 do.
        window?.delete(global.get_current_time());
        return window !== null;
    }

    Activate(title) {
        const window = this._find(title);
        // What a click on the window in the overview or the dash does.
        if (window)
            Main.activateWindow(window);
        return window !== null;
    }

    Keys(names) {
        this._type(names);
    }

    // Types the keys the moment a window so titled takes the keyboard focus, as a person typing in
    // another program goes on typing.
    KeysAtFocus(title, names) {
        this._armed = {title, names};
        this._report = {};
    }

    KeysAtFocusReport() {
        return JSON.stringify(this._report);
    }

    // Types the keys in turn, one every interval ms, as a fast typist at the window with the
    // keyboard, until a window so titled has been on the screen for the given ms (or a minute).
    TypeUntilShown(title, names, interval, after) {
        if (this._typing)
            GLib.source_remove(this._typing);
        names.forEach(keyval);
        const report = {typed: 0, before: 0, done: false};
        this._typingReport = report;
        const start = GLib.get_monotonic_time();
        let shown = null;
        this._typing = GLib.timeout_add(GLib.PRIORITY_DEFAULT, interval, () => {
            const now = GLib.get_monotonic_time();
            if (shown === null && this._find(title)?.showing_on_its_workspace())
                shown = now;
            if ((shown !== null && now - shown >= after * 1000) || now - start > 60e6) {
                report.done = true;
                report.shown = shown !== null;
                this._typing = null;
                return GLib.SOURCE_REMOVE;
            }
            this._type([names[report.typed % names.length]]);
            report.typed++;
            if (shown === null)
                report.before++;
            return GLib.SOURCE_CONTINUE;
        });
    }

    TypeUntilShownReport() {
        return JSON.stringify(this._typingReport);
    }

    // Presses a key and keeps it down (no release: the key repeats as a held key does, by the X
    // server on X11, by the client from the compositor's repeat info on Wayland) the moment a window
    // so titled takes the keyboard, or once it has been there for latest ms without it.
    HoldAtFocus(title, name, latest) {
        if (this._hold)
            GLib.source_remove(this._hold);
        const value = keyval(name);
        this._holdReport = {};
        this._hold = GLib.timeout_add(GLib.PRIORITY_HIGH, 5, () => {
            const window = this._find(title);
            const created = window ? this._created.get(window.get_id()) : undefined;
            if (!window || created === undefined)
                return GLib.SOURCE_CONTINUE;
            const now = GLib.get_monotonic_time();
            const focus = global.display.focus_window === window;
            if (!focus && now - created < latest * 1000)
                return GLib.SOURCE_CONTINUE;
            this._keyboard.notify_keyval(now, value, Clutter.KeyState.PRESSED);
            const report = {pressed: name, after_ms: (now - created) / 1000, focus, at_us: now};
            this._holdReport = report;
            // When the window goes (answered), after the press.
            const id = window.connect('unmanaged', () => {
                window.disconnect(id);
                report.gone_ms = (GLib.get_monotonic_time() - now) / 1000;
            });
            this._hold = null;
            return GLib.SOURCE_REMOVE;
        });
    }

    HoldReport() {
        return JSON.stringify(this._holdReport);
    }

    Release(name) {
        this._keyboard.notify_keyval(GLib.get_monotonic_time(), keyval(name), Clutter.KeyState.RELEASED);
    }

    ScreenshotAsync([path], invocation) {
        const file = Gio.File.new_for_path(path);
        const stream = file.replace(null, false, Gio.FileCreateFlags.NONE, null);
        new Shell.Screenshot().screenshot(false, stream, (shooter, result) => {
            let ok = true;
            try {
                shooter.screenshot_finish(result);
            } catch (e) {
                logError(e, 'screenshot');
                ok = false;
            }
            stream.close(null);
            invocation.return_value(new GLib.Variant('(b)', [ok]));
        });
    }
}

class Extension {
    enable() {
        this._probe = new Probe();
    }

    disable() {
        this._probe.destroy();
        this._probe = null;
    }
}

function init() {
    return new Extension();
}
