// Small per-card preferences kept in the web view's local storage. Storage may be missing or refuse
// access (private modes, a full quota); every failure counts as "nothing stored".

export function readPref(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writePref(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
  } catch {
    // ignored: the choice just is not remembered
  }
}
