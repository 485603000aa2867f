// A stand-in page used when the front end has not been built: it reads the
// board through the bridge and lists its pages and buttons.
const header = document.getElementById('header');
header.addEventListener('mousedown', (e) => {
  if (e.button === 0) window.quorrel?.window.startDragging().catch(() => {});
});

function render(config) {
  const board = document.getElementById('board');
  board.replaceChildren();
  for (const page of config.pages) {
    const section = document.createElement('section');
    const title = document.createElement('h2');
    title.textContent = page.name;
    const grid = document.createElement('div');
    grid.className = 'grid';
    grid.style.gridTemplateColumns = `repeat(${config.grid.cols}, 1fr)`;
    for (const button of page.buttons) {
      const cell = document.createElement('div');
      cell.textContent = button.label || button.id;
      cell.style.gridRow = String(button.row + 1);
      cell.style.gridColumn = String(button.col + 1);
      grid.append(cell);
    }
    section.append(title, grid);
    board.append(section);
  }
  document.body.dataset.loaded = 'true';
}

async function start() {
  try {
    if (!window.quorrel) throw 'デスクトップ版の外では使えません';
    render(await window.quorrel.invoke('load_config'));
  } catch (err) {
    const board = document.getElementById('board');
    board.replaceChildren(Object.assign(document.createElement('p'), {
      className: 'error',
      textContent: String(err),
    }));
  }
}

start();
