import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { App, Shell, activeSaver } from './App';
import { detectPlatform } from './lib/bridge';
import { PhoneApp } from './phone/PhoneApp';

// The shell calls this when the window is asked to close, so an edit still inside its
// 300 ms wait is saved rather than lost.
window.quorrelFlush = async () => {
  const saver = activeSaver.current;
  if (saver) await saver.flush();
};

const root = createRoot(document.getElementById('root')!);
root.render(<Shell>{null}</Shell>);

void detectPlatform().then((platform) => {
  root.render(<StrictMode>{platform === 'ios' || platform === 'android' ? <PhoneApp /> : <App />}</StrictMode>);
});
