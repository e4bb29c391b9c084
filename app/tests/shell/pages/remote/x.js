window.crossRan = true;
